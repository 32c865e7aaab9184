/*
 * Supplies the words for messages about JSON values. A kind comes either from the first byte of a
 * value's text or from a parsed value, and kindName derives its short form from
 * kindNameWithArticle, so the two wordings cannot drift apart.
 */
#include "support/json_errors.h"

#include <nlohmann/json.hpp>

namespace odx {

JsonKind jsonKindOf(std::string_view valueText) {
  // Leading blanks are not skipped, so the text must start at the value itself; an empty text ends
  // up as a number.
  switch (valueText.empty() ? '\0' : valueText.front()) {
    case 'n':
      return JsonKind::Null;
    case 't':
    case 'f':
      return JsonKind::Boolean;
    case '"':
      return JsonKind::String;
    case '[':
      return JsonKind::Array;
    case '{':
      return JsonKind::Object;
    default:
      return JsonKind::Number;
  }
}

JsonKind jsonKindOf(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return JsonKind::Null;
    case nlohmann::json::value_t::boolean:
      return JsonKind::Boolean;
    case nlohmann::json::value_t::string:
      return JsonKind::String;
    case nlohmann::json::value_t::array:
      return JsonKind::Array;
    case nlohmann::json::value_t::object:
      return JsonKind::Object;
    // Covers the library's signed, unsigned and floating-point types alike.
    default:
      return JsonKind::Number;
  }
}

std::string_view kindNameWithArticle(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Boolean:
      return "a boolean";
    case JsonKind::Number:
      return "a number";
    case JsonKind::String:
      return "a string";
    case JsonKind::Array:
      return "an array";
    case JsonKind::Object:
      return "an object";
  }
  return "a value";
}

std::string_view kindName(JsonKind kind) {
  const std::string_view withArticle = kindNameWithArticle(kind);
  // "an array" is cut after its first blank to "array"; "null" has no blank and stays whole.
  const size_t blank = withArticle.find(' ');
  return blank == std::string_view::npos ? withArticle : withArticle.substr(blank + 1);
}

std::string_view jsonLibraryReason(std::string_view what) {
  if (const size_t end = what.find("] ");
      what.starts_with("[json.exception") && end != std::string_view::npos) {
    // Skips both the bracket and the blank. The result still points into the caller's text.
    what.remove_prefix(end + 2);
  }
  return what;
}

}  // namespace odx
