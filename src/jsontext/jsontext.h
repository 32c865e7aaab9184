// JSON as text: validate, re-indent and compact a document without changing any of its
// tokens, and reach the raw members of an object or elements of an array.
// Error texts follow one family: "unexpected end of JSON input",
// "invalid character 'x' looking for beginning of value", and so on.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace odx::jsontext {

// Exactly one JSON value, with optional white space around it.
std::expected<void, std::string> validate(std::string_view text);

// Every token copied byte for byte; a line break and the indentation after '{', '[' and ',',
// one blank after ':', empty {} and [] kept on one line. White space before the value is
// dropped; white space after it is kept as it was. Nothing is returned on failure.
std::expected<std::string, std::string> indent(std::string_view text, std::string_view prefix,
                                               std::string_view indentUnit);

// White space outside strings removed. With escapeHTML, '<', '>' and '&' in strings become
// \u003c, \u003e and \u0026, and U+2028 and U+2029 become \u2028 and \u2029.
std::expected<std::string, std::string> compact(std::string_view text, bool escapeHTML);

// The characters that escape writes anew as \u escapes inside the strings of a JSON text.
struct Escapes {
  // '<', '>' and '&', and U+2028 and U+2029, as encoders write them for text that may end up
  // in a web page: \u003c, \u003e, \u0026, \u2028 and \u2029.
  bool html = false;
  // The hidden characters of support/hidden_runes.h but those a valid text cannot hold raw
  // (the C0 controls): DEL, the C1 controls and the invisible and direction-changing
  // characters, so that a reader sees them. One beyond U+FFFF takes two escapes, the halves of
  // its surrogate pair, as JSON writes such a character: \udb40\udc41 for U+E0041.
  bool hidden = false;
};

// The text with the characters that escapes names written as \u escapes inside its strings:
// every other byte is copied as it is, so a JSON reader decodes the very same value. Fails as
// validate does.
std::expected<std::string, std::string> escape(std::string_view text, Escapes escapes);

// escape for a piece of a text already known to be valid JSON, appended to out: for a text
// written as it is made, too large to hold twice. Returns how many bytes of the piece it took:
// all of them but a character cut short at its end, which the caller gives again with the
// next piece (and gives alone after the last, when it is copied as it is).
size_t appendEscaped(std::string& out, std::string_view piece, Escapes escapes);

// The members of a JSON object: each key decoded, and its value as raw text (a view into text).
// Fails when text is not one valid JSON object.
using Member = std::pair<std::string, std::string_view>;
std::expected<std::vector<Member>, std::string> objectMembers(std::string_view text);

// The elements of a JSON array as raw texts (views into text).
std::expected<std::vector<std::string_view>, std::string> arrayElements(std::string_view text);

// The deepest nesting sortKeys takes apart; it works by recursion.
inline constexpr size_t maxSortDepth = 500;

// The value with the members of every object in the order of their decoded keys (compared byte
// by byte); of a key written more than once, only the last member is kept. Every token is copied
// byte for byte, numbers and strings included; white space between tokens is dropped. Fails on
// text that is not one JSON value, or that nests containers more than maxSortDepth deep.
std::expected<std::string, std::string> sortKeys(std::string_view text);

// What walk tells of a document, in the order of its text.
class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void beginObject() = 0;
  virtual void endObject() = 0;
  virtual void beginArray() = 0;
  virtual void endArray() = 0;
  // A member's key, before its value; decoded as string is.
  virtual void key(std::string key) = 0;
  // A string value decoded: escapes resolved, and bytes that are not UTF-8 kept as they came.
  virtual void string(std::string value) = 0;
  // A number, true, false or null, as written.
  virtual void literal(std::string_view token) = 0;
};

// Tells the visitor of each part of one JSON value, with optional white space around it. A
// text that is not valid JSON fails as validate does, once the visitor has been told of what
// came before the fault.
std::expected<void, std::string> walk(std::string_view text, Visitor& visitor);

}  // namespace odx::jsontext
