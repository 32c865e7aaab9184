#include "mail/mailbox.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "mail/encoded_word.h"
#include "support/utf8.h"

namespace odx::mail {

namespace {

template <class T>
using Parsed = std::expected<T, std::string>;
using Fail = std::unexpected<std::string>;

constexpr int kEnd = -1;

bool isBlank(int c) {
  return c == ' ' || c == '\t';
}

bool isControl(int c) {
  return (c >= 0 && c < 0x20) || c == 0x7f;
}

// The characters an atom is made of: letters, digits and a few symbols, and every byte of a
// character beyond ASCII, since names and addresses may be written in any script.
bool isAtext(int c) {
  if (c < 0) return false;
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

// What is wrong with atoms joined by dots, named after the part of the address they form.
std::optional<std::string> dotsFault(std::string_view text, std::string_view part) {
  if (text.starts_with('.')) return "the " + std::string(part) + " starts with a dot";
  if (text.ends_with('.')) return "the " + std::string(part) + " ends with a dot";
  if (text.find("..") != std::string_view::npos) {
    return "two dots in a row in the " + std::string(part);
  }
  return std::nullopt;
}

bool isDotAtom(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return isAtext(static_cast<unsigned char>(c)) || c == '.';
  }) && !dotsFault(text, "");
}

// A local part that is not a dot-atom stays quoted; only quotes and backslashes need escaping.
std::string quoteLocalPart(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The blanks and comments between two tokens.
struct Gap {
  bool blank = false;
  bool comment = false;
  bool any() const { return blank || comment; }
};

// A token that may belong to a display name or to a local part: which one is known only
// from what follows ("<" or "@").
struct Word {
  enum class Kind { Atom, Quoted, Dot };
  Kind kind = Kind::Atom;
  std::string_view written;
  std::string unquoted;  // a quoted string's content, quoted pairs resolved, folding removed
  Gap before;
};

struct Words {
  std::vector<Word> items;
  Gap after;  // the blanks and comments after the last word (or all of them, without words)
};

// An encoded word in a name is decoded only when blanks or comments set it apart from the
// words and dots next to it.
bool standsApart(const std::vector<Word>& items, size_t at) {
  return (at == 0 || items[at].before.any()) &&
         (at + 1 == items.size() || items[at + 1].before.any());
}

// One recursive-descent pass over the text, which is valid UTF-8. Each function starts at
// the token it is named after and leaves the position after what it read.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ == text_.size(); }

  // mailbox = name-addr / addr-spec, with blanks and comments after it.
  Parsed<Mailbox> mailbox() {
    auto words = this->words();
    if (!words) return Fail(words.error());
    const auto& items = words->items;
    Mailbox box;
    int c = peek();
    if (c == '<') {
      auto name = displayName(items);
      if (!name) return Fail(name.error());
      auto address = angleAddress();
      if (!address) return Fail(address.error());
      box = {std::move(*address), std::move(*name)};
    } else if (c == '@') {
      auto address = addressAfter(items);
      if (!address) return Fail(address.error());
      box.address = std::move(*address);
    } else if (c == ':' && !items.empty()) {
      return Fail("groups aren't accepted; give one address");
    } else if (c == kEnd) {
      if (items.empty()) {
        return Fail(words->after.comment ? "it holds only a comment" : "it is empty");
      }
      bool severalWords =
          std::any_of(items.begin() + 1, items.end(), [](const Word& w) { return w.before.any(); });
      return Fail(severalWords ? "no address after the name" : "missing @ in the address");
    } else {
      return Fail(
          unexpectedAt(at_, items.empty() ? "" : " in the name; put the name in double quotes"));
    }
    if (auto gap = skipGap(); !gap) return Fail(gap.error());
    return box;
  }

  // Why the text after a whole mailbox is refused.
  std::string trailingFault() {
    size_t start = at_;
    if (peek() == '@') return "a second @ in the address";
    if (peek() == ',') ++at_;
    if (mailbox()) return "a second address follows";
    return unexpectedAt(start, " after the address");
  }

 private:
  int peek(size_t ahead = 0) const {
    size_t at = at_ + ahead;
    return at < text_.size() ? static_cast<unsigned char>(text_[at]) : kEnd;
  }

  std::string_view take(size_t length) {
    std::string_view taken = text_.substr(at_, length);
    at_ += taken.size();
    return taken;
  }

  std::string_view takeCharacter() { return take(decodeRune(text_, at_).size); }

  // The reason for a character that cannot stand where it is; an atom is named whole.
  std::string unexpectedAt(size_t at, std::string_view context) const {
    auto c = static_cast<unsigned char>(text_[at]);
    if (c == '\r' || c == '\n') return "unexpected line break";
    if (c == ')') return "unmatched \")\"";
    if (isControl(c)) {
      constexpr std::string_view hex = "0123456789abcdef";
      return std::string("unexpected \"\\x") + hex[c >> 4] + hex[c & 0xf] + "\"";
    }
    std::string shown;
    if (c == '"' || c == '\\') shown = std::string("\\") + static_cast<char>(c);
    size_t end = at + decodeRune(text_, at).size;
    if (isAtext(c)) {
      while (end < text_.size() && isAtext(static_cast<unsigned char>(text_[end]))) ++end;
    }
    if (shown.empty()) shown = text_.substr(at, end - at);
    return "unexpected \"" + shown + "\"" + std::string(context);
  }

  // A line break goes on with the text only when a blank follows it (folding). Returns the
  // length of such a break, 0 when there is no break here.
  Parsed<size_t> lineFold() const {
    size_t length = 0;
    if (peek() == '\r' && peek(1) == '\n') {
      length = 2;
    } else if (peek() == '\r' || peek() == '\n') {
      length = 1;
    }
    if (length > 0 && !isBlank(peek(length))) return Fail("unexpected line break");
    return length;
  }

  // FWS: blanks and folded line breaks. Returns whether there were any.
  Parsed<bool> skipBlanks() {
    size_t start = at_;
    for (;;) {
      if (isBlank(peek())) {
        ++at_;
        continue;
      }
      auto fold = lineFold();
      if (!fold) return Fail(fold.error());
      if (*fold == 0) break;
      at_ += *fold;
    }
    return at_ > start;
  }

  // CFWS: blanks and comments.
  Parsed<Gap> skipGap() {
    Gap gap;
    for (;;) {
      auto blanks = skipBlanks();
      if (!blanks) return Fail(blanks.error());
      gap.blank = gap.blank || *blanks;
      if (peek() != '(') return gap;
      if (auto comment = skipComment(); !comment) return Fail(comment.error());
      gap.comment = true;
    }
  }

  // One piece of the text inside a comment, quoted string or domain literal: a character or a
  // blank as it stands, or nothing for a folded line break.
  Parsed<std::string_view> contentPiece() {
    auto fold = lineFold();
    if (!fold) return Fail(fold.error());
    if (*fold > 0) {
      at_ += *fold;
      return std::string_view();
    }
    if (isControl(peek()) && !isBlank(peek())) return Fail(unexpectedAt(at_, ""));
    return takeCharacter();
  }

  // A backslash and the visible character or blank it stands for.
  Parsed<std::string_view> quotedPair() {
    ++at_;
    if (atEnd()) return std::string_view();  // the enclosing token reports the missing end
    if (isControl(peek()) && !isBlank(peek())) return Fail(unexpectedAt(at_, ""));
    return takeCharacter();
  }

  // A comment, which may nest and hold quoted pairs; its text is dropped. The nesting is
  // counted rather than recursed into, so that no depth can exhaust the stack.
  Parsed<void> skipComment() {
    size_t depth = 0;
    do {
      int c = peek();
      if (c == kEnd) return Fail("unterminated comment");
      Parsed<std::string_view> piece;
      if (c == '(' || c == ')') {
        depth = c == '(' ? depth + 1 : depth - 1;
        ++at_;
      } else if (c == '\\') {
        piece = quotedPair();
      } else {
        piece = contentPiece();
      }
      if (!piece) return Fail(piece.error());
    } while (depth > 0);
    return {};
  }

  Parsed<Word> quotedString() {
    size_t start = at_++;
    std::string unquoted;
    for (;;) {
      int c = peek();
      if (c == kEnd) return Fail("unterminated quoted string");
      if (c == '"') break;
      auto piece = c == '\\' ? quotedPair() : contentPiece();
      if (!piece) return Fail(piece.error());
      unquoted += *piece;
    }
    ++at_;
    return Word{Word::Kind::Quoted, text_.substr(start, at_ - start), std::move(unquoted), {}};
  }

  // Atoms, quoted strings and dots with the blanks and comments around them.
  Parsed<Words> words() {
    Words words;
    for (;;) {
      auto gap = skipGap();
      if (!gap) return Fail(gap.error());
      words.after = *gap;
      int c = peek();
      Word word;
      if (isAtext(c)) {
        size_t start = at_;
        while (isAtext(peek())) ++at_;
        word = {Word::Kind::Atom, text_.substr(start, at_ - start), {}, {}};
      } else if (c == '"') {
        auto quoted = quotedString();
        if (!quoted) return Fail(quoted.error());
        word = std::move(*quoted);
      } else if (c == '.') {
        word = {Word::Kind::Dot, take(1), {}, {}};
      } else {
        return words;
      }
      word.before = *gap;
      words.items.push_back(std::move(word));
    }
  }

  // The words joined by one blank; a dot keeps to a word it touches, and the blanks between two
  // encoded words are dropped, so that a long name can be split across several of them.
  Parsed<std::string> displayName(const std::vector<Word>& items) const {
    if (!items.empty() && items.front().kind == Word::Kind::Dot) {
      return Fail("a name can't start with a dot; put it in double quotes");
    }
    std::string name;
    const Word* previous = nullptr;
    bool previousEncoded = false;
    for (size_t at = 0; at < items.size(); ++at) {
      const Word& word = items[at];
      if (word.kind == Word::Kind::Quoted && word.unquoted.empty()) continue;
      std::string_view text = word.kind == Word::Kind::Quoted ? word.unquoted : word.written;
      std::optional<std::string> decoded;
      if (word.kind == Word::Kind::Atom && standsApart(items, at)) {
        auto result = detail::decodeEncodedWord(word.written);
        if (!result) return Fail(result.error());
        decoded = std::move(*result);
        if (decoded) text = *decoded;
      }
      if (previous) {
        bool bothEncoded = decoded && previousEncoded && !word.before.comment;
        bool apart = word.before.any() ||
                     (word.kind != Word::Kind::Dot && previous->kind != Word::Kind::Dot);
        if (apart && !bothEncoded) name += ' ';
      }
      name += text;
      previous = &word;
      previousEncoded = decoded.has_value();
    }
    return name;
  }

  // local-part = dot-atom / quoted-string. A quoted one that could be written as a dot-atom
  // is given without its quotes, the way mail servers expect it.
  Parsed<std::string> localPart(const std::vector<Word>& items) const {
    if (items.empty()) return Fail("missing local part before @");
    for (size_t at = 1; at < items.size(); ++at) {
      if (!items[at].before.any()) continue;
      if (items[at].kind == Word::Kind::Dot || items[at - 1].kind == Word::Kind::Dot) {
        return Fail("a blank or comment next to a dot in the local part");
      }
      return Fail("a name needs the address in angle brackets");
    }
    if (items.size() == 1 && items[0].kind == Word::Kind::Quoted) {
      const std::string& unquoted = items[0].unquoted;
      if (unquoted.empty()) return Fail("the local part is empty");
      return isDotAtom(unquoted) ? unquoted : quoteLocalPart(unquoted);
    }
    if (std::ranges::any_of(items, [](const Word& w) { return w.kind == Word::Kind::Quoted; })) {
      return Fail("quote the whole local part, not a piece of it");
    }
    const char* begin = items.front().written.data();
    const char* end = items.back().written.data() + items.back().written.size();
    std::string_view written(begin, static_cast<size_t>(end - begin));
    if (auto fault = dotsFault(written, "local part")) return Fail(*fault);
    return std::string(written);
  }

  // domain = dot-atom / domain-literal, with blanks and comments after it.
  Parsed<std::string> domain() {
    if (auto gap = skipGap(); !gap) return Fail(gap.error());
    int c = peek();
    std::string domain;
    bool dotAtom = false;
    if (c == '[') {
      auto literal = domainLiteral();
      if (!literal) return Fail(literal.error());
      domain = std::move(*literal);
    } else if (isAtext(c) || c == '.') {
      size_t start = at_;
      while (isAtext(peek()) || peek() == '.') ++at_;
      domain = text_.substr(start, at_ - start);
      if (auto fault = dotsFault(domain, "domain")) return Fail(*fault);
      dotAtom = true;
    } else if (c == kEnd || c == '>') {
      return Fail("missing domain after @");
    } else {
      return Fail(unexpectedAt(at_, " after @"));
    }
    if (auto gap = skipGap(); !gap) return Fail(gap.error());
    if (dotAtom && peek() == '.') return Fail("a blank or comment next to a dot in the domain");
    return domain;
  }

  // "[" dtext... "]", kept with its brackets and blanks; folding is removed.
  Parsed<std::string> domainLiteral() {
    ++at_;
    std::string literal = "[";
    bool onlyBlanks = true;
    for (;;) {
      int c = peek();
      if (c == kEnd) return Fail("unterminated domain literal");
      if (c == ']') break;
      if (c == '[' || c == '\\') return Fail(unexpectedAt(at_, " in the domain literal"));
      auto piece = contentPiece();
      if (!piece) return Fail(piece.error());
      if (!piece->empty() && !isBlank(piece->front())) onlyBlanks = false;
      literal += *piece;
    }
    ++at_;
    if (onlyBlanks) return Fail("the domain literal is empty");
    return literal + "]";
  }

  // The "@" and domain after a local part read as words.
  Parsed<std::string> addressAfter(const std::vector<Word>& local) {
    auto localPart = this->localPart(local);
    if (!localPart) return Fail(localPart.error());
    ++at_;
    auto domain = this->domain();
    if (!domain) return Fail(domain.error());
    return *localPart + "@" + *domain;
  }

  // An obsolete source route, "<@relay.example:jane@example.com>", which we refuse rather than
  // silently drop.
  bool atSourceRoute() {
    size_t start = at_;
    ++at_;
    bool route = domain().has_value() && (peek() == ':' || peek() == ',');
    at_ = start;
    return route;
  }

  // angle-addr = "<" addr-spec ">".
  Parsed<std::string> angleAddress() {
    ++at_;
    auto words = this->words();
    if (!words) return Fail(words.error());
    int c = peek();
    if (c == '@' && words->items.empty() && atSourceRoute()) {
      return Fail("source routes (@host:) aren't accepted; give the address alone");
    }
    if (c == kEnd) return Fail("unclosed angle bracket");
    if (c == '>') {
      return Fail(words->items.empty() ? "no address in the angle brackets"
                                       : "missing @ in the address");
    }
    if (c != '@') return Fail(unexpectedAt(at_, " in the address"));
    auto address = addressAfter(words->items);
    if (!address) return Fail(address.error());
    c = peek();
    if (c == '>') {
      ++at_;
      return address;
    }
    if (c == kEnd) return Fail("unclosed angle bracket");
    if (c == '@') return Fail("a second @ in the address");
    return Fail(unexpectedAt(at_, " in the address"));
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::expected<Mailbox, std::string> parseMailbox(std::string_view text) {
  if (!isValidUtf8(text)) return Fail("invalid UTF-8");
  Parser parser(text);
  auto box = parser.mailbox();
  if (!box || parser.atEnd()) return box;
  return Fail(parser.trailingFault());
}

bool isPlainAddress(std::string_view text) {
  const size_t at = text.find('@');
  if (!isValidUtf8(text) || at == std::string_view::npos || !isDotAtom(text.substr(0, at)))
    return false;
  const std::string_view domain = text.substr(at + 1);
  const bool hostCharacters = std::ranges::all_of(domain, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || c == '-' || c == '.';
  });
  return hostCharacters && isDotAtom(domain);
}

}  // namespace odx::mail
