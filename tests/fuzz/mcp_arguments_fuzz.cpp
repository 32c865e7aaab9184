// The tool argument checker. The input is a schema on its first line and the arguments after
// it. For a schema the checker takes, its verdict must be the one the rules give, computed
// here from the rules as the header states them, and every refusal must name its reasons.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "json_values.h"
#include "mcp/connection.h"
#include "mcp/schema.h"

namespace {

using Value = nlohmann::json;
using Schema = nlohmann::ordered_json;

// A type name outside these seven matches nothing. "number" takes whole and fractional values
// alike, while "integer" is left to readsAsInteger.
bool isType(const Value& value, const std::string& type) {
  if (type == "null") return value.is_null();
  if (type == "boolean") return value.is_boolean();
  if (type == "string") return value.is_string();
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "number") return value.is_number();
  return type == "integer" && readsAsInteger(value);
}

// Recurses through value and schema together. A keyword limits only the kind of value it speaks
// of: {"required":["a"]} without a "type" accepts the string "x", and an empty schema accepts
// everything.
bool conforms(const Value& value, const Schema& schema) {
  if (schema.contains("type")) {
    const Schema& type = schema["type"];
    bool any = false;
    if (type.is_string()) {
      any = isType(value, type.get<std::string>());
    } else {
      // One matching name is enough, so ["array","null"] takes null; an empty list takes nothing.
      for (const Schema& name : type) any = any || isType(value, name.get<std::string>());
    }
    if (!any) return false;
  }
  if (value.is_object()) {
    if (schema.contains("required")) {
      for (const Schema& name : schema["required"]) {
        if (!value.contains(name.get<std::string>())) return false;
      }
    }
    // A named object, so that both arms of the conditional are lvalues and properties refers to
    // one of them without a copy.
    const Schema none = Schema::object();
    const Schema& properties = schema.contains("properties") ? schema["properties"] : none;
    for (const auto& [key, member] : value.items()) {
      if (properties.contains(key)) {
        if (!conforms(member, properties[key])) return false;
      } else if (schema.contains("additionalProperties")) {
        const Schema& additional = schema["additionalProperties"];
        // Reached only for a member that "properties" does not name. For {"b":1}, false refuses b
        // outright, true lets it pass, and {"type":"boolean"} refuses it because 1 is no boolean.
        if (additional.is_boolean() ? !additional.get<bool>() : !conforms(member, additional)) {
          return false;
        }
      }
    }
  }
  if (value.is_array() && schema.contains("items")) {
    for (const Value& item : value) {
      if (!conforms(item, schema["items"])) return false;
    }
  }
  return true;
}

// Arguments arrive inside a message, which is refused unread when it nests deeper than this.
bool nestsTooDeep(std::string_view text) {
  bool tooDeep = false;
  // The parser reports how many containers enclose each event. With a limit of 3, the 1 in [[[1]]]
  // comes at depth 3 and is too deep, while [[[]]] reaches only 2. Returning true keeps the parse
  // going.
  Value::parser_callback_t watch = [&tooDeep](int depth, Value::parse_event_t, Value&) {
    if (static_cast<size_t>(depth) >= odx::mcp::kMaxNesting) tooDeep = true;
    return true;
  };
  (void)Value::parse(text.begin(), text.end(), watch, false);
  return tooDeep;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  const Schema schema = Schema::parse(input.begin(), input.begin() + split, nullptr, false);
  // conforms takes type and property names as strings without checking, and get would throw on
  // anything else, so this has to come first.
  if (schema.is_discarded() || odx::mcp::unsupportedInSchema(schema)) return 0;
  const std::string_view argumentsText = input.substr(split + 1);
  const Value arguments = Value::parse(argumentsText.begin(), argumentsText.end(), nullptr, false);
  if (arguments.is_discarded() || nestsTooDeep(argumentsText)) return 0;

  const auto problem = odx::mcp::checkArguments(arguments, schema);
  // Fails in both directions: a refusal of conforming arguments, and a pass for those that break a
  // rule.
  FUZZ_CHECK(problem.has_value() != conforms(arguments, schema));
  if (problem) {
    FUZZ_CHECK(problem->starts_with("expected ") || problem->starts_with("property \"") ||
               problem->starts_with("missing property \"") ||
               problem->starts_with("unexpected property \""));
  }
  return 0;
}
