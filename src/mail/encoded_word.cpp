/*
 * Decodes one atom in three stages: splitEncodedWord checks its shape and cuts it into views,
 * decodeQ or decodeB turns the text into raw bytes, and toUtf8 reads those bytes in the named
 * character set. A stage that fails yields nullopt, while a control character in the finished text
 * is an error.
 */
#include "mail/encoded_word.h"

#include "mail/charset.h"
#include "support/base64.h"

namespace odx::mail::detail {

namespace {

// The views point into the atom, which must outlive this.
struct EncodedWord {
  std::string_view charset;
  char encoding;
  std::string_view text;
};

// A charset names a set and, after "*", optionally a language; it is a token, which keeps
// iconv's options ("//IGNORE" and the like) out of it.
bool isTokenChar(char c) {
  constexpr std::string_view especials = "()<>@,;:\"/[]?.=";
  return c > ' ' && c < 0x7f && especials.find(c) == std::string_view::npos;
}

std::optional<EncodedWord> splitEncodedWord(std::string_view atom) {
  // The length test rules out "=?=", whose single '?' would match both ends and make the
  // subtraction below wrap around.
  if (atom.size() < 4 || !atom.starts_with("=?") || !atom.ends_with("?=")) return std::nullopt;
  std::string_view inner = atom.substr(2, atom.size() - 4);
  size_t first = inner.find('?');
  if (first == std::string_view::npos) return std::nullopt;
  size_t second = inner.find('?', first + 1);
  // The encoding must be exactly one character: in "utf-8?Q?a" the marks are at 5 and 7. A missing
  // second mark gives npos and fails here too.
  if (second != first + 2) return std::nullopt;
  EncodedWord word{inner.substr(0, first), inner[first + 1], inner.substr(second + 1)};
  if (word.text.empty() || word.text.find('?') != std::string_view::npos) return std::nullopt;
  for (char c : word.charset) {
    if (!isTokenChar(c)) return std::nullopt;
  }
  for (char c : word.text) {
    if (c <= ' ' || c >= 0x7f) return std::nullopt;
  }
  // "utf-8*en" becomes "utf-8"; without a '*' the whole name stays. Testing for empty afterwards
  // also refuses "*en".
  word.charset = word.charset.substr(0, word.charset.find('*'));
  if (word.charset.empty()) return std::nullopt;
  return word;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Q: "_" stands for a blank and "=XX" for the byte XX; other characters stand for themselves.
std::optional<std::string> decodeQ(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '_') {
      out += ' ';
    } else if (text[at] == '=') {
      // The '=' and both digits must still be there, which keeps the two reads below inside the
      // text.
      if (text.size() - at < 3) return std::nullopt;
      int high = hexDigit(text[at + 1]), low = hexDigit(text[at + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      at += 2;
    } else {
      out += text[at];
    }
  }
  return out;
}

// B: standard Base64. The padding may be left out, as some senders do; anything else that is
// not Base64 makes the word undecodable.
std::optional<std::string> decodeB(std::string_view text) {
  // Padding is removed only where it completes a group of four: "QUI=" becomes "QUI".
  if (text.size() % 4 == 0 && text.ends_with('=')) {
    text.remove_suffix(text.ends_with("==") ? 2 : 1);
  }
  // A single character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int value = base64Value(c);
    if (value < 0) return std::nullopt;
    // At most 12 bits are pending, so the mask drops only bits already written. For "QUI", 'Q' and
    // 'U' give 12 bits, of which 8 become 'A' and 4 wait; 'I' makes 10, giving 'B' and 2 bits that
    // are dropped.
    bits = ((bits << 6) | static_cast<unsigned>(value)) & 0xffff;
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

bool holdsControl(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> decodeEncodedWord(std::string_view atom) {
  auto word = splitEncodedWord(atom);
  // This is a success holding no text, not the error case.
  if (!word) return std::nullopt;
  std::optional<std::string> bytes;
  if (word->encoding == 'Q' || word->encoding == 'q') {
    bytes = decodeQ(word->text);
  } else if (word->encoding == 'B' || word->encoding == 'b') {
    bytes = decodeB(word->text);
  }
  // Also reached for an encoding letter other than Q or B, which leaves bytes unset.
  if (!bytes) return std::nullopt;
  auto text = toUtf8(word->charset, *bytes);
  if (!text) return std::nullopt;
  // Checked after conversion because sets such as ISO-2022-JP use the escape byte for switching. Q
  // text like "a=0Ab" shows why the atom's own visible characters are not enough to go by.
  if (holdsControl(*text)) {
    return std::unexpected("the encoded word \"" + std::string(atom) +
                           "\" holds a control character");
  }
  return text;
}

}  // namespace odx::mail::detail
