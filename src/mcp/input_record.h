// Tools whose input is a record: the fields of a C++ struct, each bound to a JSON key, give the
// tool's input schema, and a call's arguments, once they have passed it, are read into a fresh
// record for the handler. The schema follows from the members' types, so the two cannot drift:
//
//   std::string       "string"                    bool                  "boolean"
//   int64_t           "integer"                   std::optional<bool>   ["null", "boolean"]
//   std::vector<std::string>, or std::optional of one   ["null", "array"] of strings
//   std::optional<std::map<std::string, std::string>>   "object" of strings
//
// An absent or null property leaves its member as the record's default has it: a list that is
// a std::optional tells an absent or null one apart from an empty one, a plain one is empty.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/server.h"

namespace odx::mcp {

// The schema of a property, by the type of the member it fills.
template <class Value>
nlohmann::ordered_json propertySchema(const std::string& description) {
  using Json = nlohmann::ordered_json;
  Json schema;
  if constexpr (std::is_same_v<Value, std::string>) {
    schema["type"] = "string";
  } else if constexpr (std::is_same_v<Value, bool>) {
    schema["type"] = "boolean";
  } else if constexpr (std::is_same_v<Value, std::optional<bool>>) {
    schema["type"] = Json::array({"null", "boolean"});
  } else if constexpr (std::is_same_v<Value, int64_t>) {
    schema["type"] = "integer";
  } else if constexpr (std::is_same_v<Value, std::vector<std::string>> ||
                       std::is_same_v<Value, std::optional<std::vector<std::string>>>) {
    schema["type"] = Json::array({"null", "array"});
    schema["items"] = Json{{"type", "string"}};
  } else {
    static_assert(std::is_same_v<Value, std::optional<std::map<std::string, std::string>>>);
    schema["type"] = "object";
    schema["additionalProperties"] = Json{{"type", "string"}};
  }
  schema["description"] = description;
  return schema;
}

// A given property's value into its member. Throws nlohmann's exceptions on a value of
// another type.
template <class Value>
void readValue(Value& target, const nlohmann::json& value) {
  target = value.get<Value>();
}

template <class Value>
void readValue(std::optional<Value>& target, const nlohmann::json& value) {
  target = value.get<Value>();
}

// One field of an input record: its JSON key, whether the schema requires it, its property's
// schema (which follows from the type of the member it fills) and how it is read.
template <class Record>
struct InputField {
  template <class Value>
  InputField(std::string_view key, Value Record::*member, bool required,
             const std::string& description)
      : key(key),
        required(required),
        schema(propertySchema<Value>(description)),
        read([member](Record& record, const nlohmann::json& value) {
          readValue(record.*member, value);
        }) {}

  std::string key;
  bool required;
  nlohmann::ordered_json schema;
  std::function<void(Record&, const nlohmann::json&)> read;
};

template <class Record>
using InputFields = std::vector<InputField<Record>>;

// The input schema that follows from a record's fields: every property in field order, the
// required ones listed in that order, and no other property allowed.
template <class Record>
nlohmann::ordered_json inputSchema(const InputFields<Record>& fields) {
  using Json = nlohmann::ordered_json;
  Json properties = Json::object();
  Json required = Json::array();
  for (const auto& field : fields) {
    properties[field.key] = field.schema;
    if (field.required) required.push_back(field.key);
  }
  Json schema{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  schema["additionalProperties"] = false;
  return schema;
}

// Arguments that passed the record's schema, read into the record. Absent and null properties
// leave their members as they are.
template <class Record>
Record decodeInput(const nlohmann::json& arguments, const InputFields<Record>& fields) {
  Record record{};
  for (const auto& field : fields) {
    auto given = arguments.find(field.key);
    if (given != arguments.end() && !given->is_null()) field.read(record, *given);
  }
  return record;
}

// Registers a tool whose schema follows from its record's fields and whose handler gets the
// arguments read into the record, and the call. Arguments that pass the schema and still cannot be
// read give an error result with the reader's reason. Fails as Server::addTool does.
template <class Record>
[[nodiscard]] Result<> addRecordTool(Server& server, std::string name, std::string description,
                                     ToolHints hints, InputFields<Record> fields,
                                     std::function<ToolResult(const Record&, ToolCall&)> handler) {
  auto schema = inputSchema(fields);
  return server.addTool(std::move(name), std::move(description), hints, std::move(schema),
                        [fields = std::move(fields), handler = std::move(handler)](
                            const nlohmann::json& arguments, ToolCall& call) -> ToolResult {
                          Record record;
                          try {
                            record = decodeInput(arguments, fields);
                          } catch (const std::exception& error) {
                            return {error.what(), true};
                          }
                          return handler(record, call);
                        });
}

}  // namespace odx::mcp
