#include "jsontext/jsontext.h"

#include <cstddef>
#include <map>
#include <optional>

#include "jsontext/scanner.h"

#include "support/hidden_runes.h"
#include "support/json_errors.h"
#include "support/numbers.h"
#include "support/strings.h"
#include "support/utf8.h"

namespace odx::jsontext {

using detail::Op;
using detail::Scanner;

namespace {

// The four hex digits after "\u" at pos, or nothing when they are not there.
std::optional<char32_t> hex4(std::string_view s, size_t pos) {
  if (pos + 4 > s.size()) return std::nullopt;
  char32_t v = 0;
  for (size_t i = pos; i < pos + 4; ++i) {
    const int digit = hexDigitValue(s[i]);
    if (digit < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(digit);
  }
  return v;
}

// The contents of a string token already checked by the scanner (quotes included).
// Surrogate halves that do not pair up become U+FFFD; other bytes are kept as they are.
std::string decodeString(std::string_view token) {
  std::string_view s = token.substr(1, token.size() - 2);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      out += s[i++];
      continue;
    }
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        char32_t r = *hex4(s, i);
        i += 4;
        if (r >= 0xd800 && r < 0xdc00) {
          std::optional<char32_t> low;
          if (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u') low = hex4(s, i + 2);
          if (low && *low >= 0xdc00 && *low < 0xe000) {
            r = 0x10000 + ((r - 0xd800) << 10) + (*low - 0xdc00);
            i += 6;
          } else {
            r = 0xfffd;
          }
        } else if (r >= 0xdc00 && r < 0xe000) {
          r = 0xfffd;
        }
        appendUtf8(out, r);
        break;
      }
      default:  // '"', '\\' and '/' stand for themselves
        out += e;
        break;
    }
  }
  return out;
}

bool startsValue(Op op) {
  return op == Op::BeginLiteral || op == Op::BeginObject || op == Op::BeginArray;
}

// For the member readers: fails unless the value in text begins with `open`. A text that is
// not valid JSON fails with the scanner's reason, as from validate; the readers walk a text
// that begins well with a scanner of their own, which finds any fault further on, so that the
// text is read once.
std::expected<void, std::string> expectOpening(std::string_view text, char open, const char* want) {
  const std::string_view value = trimLeft(text, jsonSpace);
  if (!value.empty() && value.front() == open) return {};
  if (auto ok = validate(text); !ok) return ok;
  return std::unexpected(std::string("expected ") + want + ", found " +
                         std::string(kindNameWithArticle(jsonKindOf(value))));
}

}  // namespace

std::expected<void, std::string> validate(std::string_view text) {
  Scanner scan;
  for (char c : text) {
    if (scan.step(static_cast<unsigned char>(c)) == Op::Error) return std::unexpected(scan.error());
  }
  if (!scan.finish()) return std::unexpected(scan.error());
  return {};
}

std::expected<std::string, std::string> indent(std::string_view text, std::string_view prefix,
                                               std::string_view indentUnit) {
  // Checked first: indentation grows with depth, so a deep but broken document would
  // otherwise build a large text only to throw it away.
  if (auto ok = validate(text); !ok) return std::unexpected(ok.error());
  Scanner scan;
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  size_t depth = 0;
  // Set after '{' or '[': the line break waits for the next token so that an empty
  // container stays on one line.
  bool needIndent = false;
  auto newline = [&](size_t level) {
    out += '\n';
    out += prefix;
    for (size_t i = 0; i < level; ++i) out += indentUnit;
  };
  for (char ch : text) {
    const Op op = scan.step(static_cast<unsigned char>(ch));
    if (op == Op::SkipSpace) continue;
    if (op == Op::Error) return std::unexpected(scan.error());
    if (needIndent && op != Op::EndObject && op != Op::EndArray) {
      needIndent = false;
      newline(++depth);
    }
    if (op == Op::Continue) {
      out += ch;
      continue;
    }
    switch (op) {
      case Op::BeginObject:
      case Op::BeginArray:
        needIndent = true;
        out += ch;
        break;
      case Op::ObjectValue:
      case Op::ArrayValue:
        out += ch;
        newline(depth);
        break;
      case Op::ObjectKey:
        out += ": ";
        break;
      case Op::EndObject:
      case Op::EndArray:
        if (needIndent) {
          needIndent = false;
        } else {
          newline(--depth);
        }
        out += ch;
        break;
      default:  // first bytes of literals, and white space after the value, kept as it was
        out += ch;
        break;
    }
  }
  if (!scan.finish()) return std::unexpected(scan.error());
  return out;
}

std::expected<std::string, std::string> compact(std::string_view text, bool escapeHTML) {
  Scanner scan;
  std::string out;
  out.reserve(text.size());
  // Bytes from start up to the current one are still to be copied. A run between two blanks
  // outside strings never cuts a character in two.
  size_t start = 0;
  auto flushTo = [&](size_t end) {
    if (start >= end) return;
    const std::string_view run = text.substr(start, end - start);
    out.append(run.substr(appendEscaped(out, run, {.html = escapeHTML})));
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const Op op = scan.step(static_cast<unsigned char>(text[i]));
    if (op == Op::Error) return std::unexpected(scan.error());
    if (op == Op::SkipSpace || op == Op::End) {
      flushTo(i);
      start = i + 1;
    }
  }
  if (!scan.finish()) return std::unexpected(scan.error());
  flushTo(text.size());
  return out;
}

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, char32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xf];
}

bool escapedForHTML(char32_t rune) {
  return rune == '<' || rune == '>' || rune == '&' || rune == 0x2028 || rune == 0x2029;
}

// Whether the bytes from `at` to the end are the start of a character, cut short.
bool cutShort(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
  if (length == 0 || at + length <= text.size()) return false;
  for (size_t i = at + 1; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return false;
  }
  return true;
}

}  // namespace

size_t appendEscaped(std::string& out, std::string_view piece, Escapes escapes) {
  // In valid JSON these characters stand only inside strings: everything outside them is ASCII
  // white space, punctuation, digits and letters. Bytes from start up to i are to be copied.
  size_t start = 0;
  size_t i = 0;
  while (i < piece.size()) {
    const auto c = static_cast<unsigned char>(piece[i]);
    const bool maybe = c >= 0x7f || (escapes.html && (c == '<' || c == '>' || c == '&'));
    if (!maybe) {
      ++i;
      continue;
    }
    const DecodedRune d = decodeRune(piece, i);
    if (!d.valid && cutShort(piece, i)) break;
    const bool escaped = d.valid && ((escapes.html && escapedForHTML(d.rune)) ||
                                     (escapes.hidden && d.rune >= 0x7f && isHiddenRune(d.rune)));
    if (escaped) {
      out.append(piece.substr(start, i - start));
      if (d.rune < 0x10000) {
        appendUnicodeEscape(out, d.rune);
      } else {
        const char32_t above = d.rune - 0x10000;
        appendUnicodeEscape(out, 0xd800 + (above >> 10));
        appendUnicodeEscape(out, 0xdc00 + (above & 0x3ff));
      }
      start = i + d.size;
    }
    i += d.size;
  }
  out.append(piece.substr(start, i - start));
  return i;
}

std::expected<std::string, std::string> escape(std::string_view text, Escapes escapes) {
  if (auto ok = validate(text); !ok) return std::unexpected(ok.error());
  std::string out;
  out.reserve(text.size());
  out.append(text.substr(appendEscaped(out, text, escapes)));
  return out;
}

namespace {

// The members of a JSON object as they are written: each key's token, quotes included, and its
// value. The walk is the text's one reading: any fault in it fails with the scanner's reason.
using RawMember = std::pair<std::string_view, std::string_view>;
std::expected<std::vector<RawMember>, std::string> rawMembers(std::string_view text) {
  Scanner scan;
  std::vector<RawMember> members;
  std::string_view key;
  // Where the current key and value begin; npos before they do.
  size_t keyStart = std::string_view::npos;
  size_t valueStart = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool atTop = scan.depth() == 1;
    const bool inKey = atTop && scan.top() == Scanner::Frame::ObjectKey;
    const Op op = scan.step(static_cast<unsigned char>(text[i]));
    if (op == Op::Error) return std::unexpected(scan.error());
    if (!atTop) continue;
    if (startsValue(op)) {
      (inKey ? keyStart : valueStart) = i;
    } else if (op == Op::ObjectKey) {
      key = trimRight(text.substr(keyStart, i - keyStart), jsonSpace);
    } else if ((op == Op::ObjectValue || op == Op::EndObject) &&
               valueStart != std::string_view::npos) {
      members.emplace_back(key, trimRight(text.substr(valueStart, i - valueStart), jsonSpace));
      keyStart = std::string_view::npos;
      valueStart = std::string_view::npos;
    }
  }
  if (!scan.finish()) return std::unexpected(scan.error());
  return members;
}

// The elements of a JSON array, read as rawMembers reads an object.
std::expected<std::vector<std::string_view>, std::string> rawElements(std::string_view text) {
  Scanner scan;
  std::vector<std::string_view> elements;
  size_t valueStart = std::string_view::npos;  // npos between elements
  for (size_t i = 0; i < text.size(); ++i) {
    const bool atTop = scan.depth() == 1;
    const Op op = scan.step(static_cast<unsigned char>(text[i]));
    if (op == Op::Error) return std::unexpected(scan.error());
    if (!atTop) continue;
    if (startsValue(op)) {
      valueStart = i;
    } else if ((op == Op::ArrayValue || op == Op::EndArray) &&
               valueStart != std::string_view::npos) {
      elements.push_back(trimRight(text.substr(valueStart, i - valueStart), jsonSpace));
      valueStart = std::string_view::npos;
    }
  }
  if (!scan.finish()) return std::unexpected(scan.error());
  return elements;
}

// sortKeys of a valid value, depth containers deep.
std::expected<void, std::string> appendSorted(std::string& out, std::string_view value,
                                              size_t depth) {
  value = trim(value, jsonSpace);
  if (value.front() != '{' && value.front() != '[') {
    out += value;
    return {};
  }
  if (depth == maxSortDepth) return std::unexpected("nested too deeply to sort its keys");
  const bool object = value.front() == '{';
  out += value.front();
  bool first = true;
  auto separate = [&] {
    if (!first) out += ',';
    first = false;
  };
  if (object) {
    // By decoded key; the last member of a repeated key wins.
    auto members = rawMembers(value);
    if (!members) return std::unexpected(members.error());
    std::map<std::string, RawMember> sorted;
    for (const RawMember& member : *members) {
      sorted.insert_or_assign(decodeString(member.first), member);
    }
    for (const auto& [key, member] : sorted) {
      separate();
      out += member.first;
      out += ':';
      if (auto ok = appendSorted(out, member.second, depth + 1); !ok) return ok;
    }
  } else {
    auto elements = rawElements(value);
    if (!elements) return std::unexpected(elements.error());
    for (std::string_view element : *elements) {
      separate();
      if (auto ok = appendSorted(out, element, depth + 1); !ok) return ok;
    }
  }
  out += object ? '}' : ']';
  return {};
}

}  // namespace

std::expected<std::vector<Member>, std::string> objectMembers(std::string_view text) {
  if (auto ok = expectOpening(text, '{', "an object"); !ok) return std::unexpected(ok.error());
  auto raw = rawMembers(text);
  if (!raw) return std::unexpected(raw.error());
  std::vector<Member> members;
  members.reserve(raw->size());
  for (const auto& [key, value] : *raw) members.emplace_back(decodeString(key), value);
  return members;
}

std::expected<std::vector<std::string_view>, std::string> arrayElements(std::string_view text) {
  if (auto ok = expectOpening(text, '[', "an array"); !ok) return std::unexpected(ok.error());
  return rawElements(text);
}

std::expected<std::string, std::string> sortKeys(std::string_view text) {
  if (auto ok = validate(text); !ok) return std::unexpected(ok.error());
  std::string out;
  out.reserve(text.size());
  if (auto sorted = appendSorted(out, text, 0); !sorted) return std::unexpected(sorted.error());
  return out;
}

std::expected<void, std::string> walk(std::string_view text, Visitor& visitor) {
  Scanner scan;
  // Where the string, number or literal being read began (noToken between tokens), and whether
  // it is a key.
  constexpr size_t noToken = std::string_view::npos;
  size_t tokenStart = noToken;
  bool tokenIsKey = false;
  // A token ends at the first byte that is not part of it, or with the text.
  auto endToken = [&](size_t end) {
    if (tokenStart == noToken) return;
    std::string_view token = text.substr(tokenStart, end - tokenStart);
    tokenStart = noToken;
    if (tokenIsKey) {
      visitor.key(decodeString(token));
    } else if (token.front() == '"') {
      visitor.string(decodeString(token));
    } else {
      visitor.literal(token);
    }
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const bool inKey = scan.depth() > 0 && scan.top() == Scanner::Frame::ObjectKey;
    const Op op = scan.step(static_cast<unsigned char>(text[i]));
    if (op == Op::Continue) continue;
    if (op == Op::Error) return std::unexpected(scan.error());
    endToken(i);
    switch (op) {
      case Op::BeginLiteral:
        tokenStart = i;
        tokenIsKey = inKey;
        break;
      case Op::BeginObject:
        visitor.beginObject();
        break;
      case Op::EndObject:
        visitor.endObject();
        break;
      case Op::BeginArray:
        visitor.beginArray();
        break;
      case Op::EndArray:
        visitor.endArray();
        break;
      default:  // separators and white space
        break;
    }
  }
  if (!scan.finish()) return std::unexpected(scan.error());
  endToken(text.size());
  return {};
}

}  // namespace odx::jsontext
