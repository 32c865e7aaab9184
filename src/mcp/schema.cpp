/*
 * Works in two stages that share one set of keywords. unsupportedInSchema walks a schema and
 * returns the first rule it can't handle; checkArguments then walks a value beside its schema and
 * gathers every problem into one text. The second stage takes the shape of the rules for granted,
 * so a schema must have passed the first. A keyword added to one walk needs adding to the other.
 */
#include "mcp/schema.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/quote.h"

namespace odx::mcp {
namespace {

using Value = nlohmann::json;
using Schema = nlohmann::ordered_json;

constexpr std::string_view kTypeNames[] = {"null",  "boolean", "string", "object",
                                           "array", "integer", "number"};

bool isInteger(const Value& value) {
  switch (value.type()) {
    case Value::value_t::number_integer:
      return true;
    case Value::value_t::number_unsigned:
      // 9223372036854775807 still passes; one more is a valid unsigned number but would not fit an
      // int64_t.
      return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    case Value::value_t::number_float: {
      // Written with a fraction or an exponent, or too large for an int64_t. Past 2^53 a double
      // no longer tells neighbouring integers apart, so the value may not be the one written.
      constexpr double kExact = 9007199254740992.0;
      double number = value.get<double>();
      // 25.0 passes; 3.5 truncates to 3 and fails; 1e20 has no fraction but is past the limit. NaN
      // fails the first test, being unequal to itself, and infinity the second.
      return std::trunc(number) == number && std::fabs(number) <= kExact;
    }
    default:
      return false;
  }
}

// The type name a schema would give value. The JSON library names the other kinds the same way.
std::string_view kindOf(const Value& value) {
  // type_name says "number" for numbers of all kinds, so integers have to be told apart here.
  if (value.is_number()) return isInteger(value) ? "integer" : "number";
  return value.type_name();
}

bool hasType(const Value& value, std::string_view type) {
  // This can't be left to kindOf, which calls 3 an "integer": a schema asking for "number" would
  // then refuse it.
  if (type == "number") return value.is_number();
  if (type == "integer") return isInteger(value);
  return kindOf(value) == type;
}

// The names a "type" rule allows, as written: one name or a list of names.
std::vector<std::string_view> typeNames(const Schema& rule) {
  // The views point into the schema's own strings, so the result must not outlive rule. get_ref
  // throws on a name that isn't a string.
  std::vector<std::string_view> names;
  if (rule.is_string()) {
    names.push_back(rule.get_ref<const std::string&>());
  } else {
    for (const auto& name : rule) names.push_back(name.get_ref<const std::string&>());
  }
  return names;
}

// "array or null": the names in the order written, null last, as it reads best.
std::string describeTypes(const std::vector<std::string_view>& names) {
  std::vector<std::string_view> ordered;
  bool null = false;
  for (auto name : names) {
    if (name == "null") {
      null = true;
    } else {
      ordered.push_back(name);
    }
  }
  if (null) ordered.push_back("null");
  std::string text;
  for (auto name : ordered) {
    if (!text.empty()) text += " or ";
    text += name;
  }
  return text;
}

// Escapes in one pass over the name, so the "~" of an escape just written is not escaped again:
// "a/b" under "to" gives "to/a~1b". The top level's path is empty and adds no leading slash.
std::string childPath(const std::string& path, std::string_view name) {
  std::string child = path;
  if (!child.empty()) child += '/';
  for (char c : name) {
    if (c == '~') {
      child += "~0";
    } else if (c == '/') {
      child += "~1";
    } else {
      child += c;
    }
  }
  return child;
}

// Appends what is wrong with value to problems and calls itself for members and items, extending
// path at each step.
void check(const Value& value, const Schema& schema, const std::string& path,
           std::vector<std::string>& problems) {
  auto where = [&](const std::string& at) { return "property " + quote(at) + ": "; };
  if (auto type = schema.find("type"); type != schema.end()) {
    auto names = typeNames(*type);
    bool matches = false;
    for (auto name : names) matches = matches || hasType(value, name);
    if (!matches) {
      std::string problem =
          "expected " + describeTypes(names) + ", got " + std::string(kindOf(value));
      problems.push_back(path.empty() ? problem : where(path) + problem);
      // With the wrong type, the rules for members and items would only add noise, so the walk
      // goes no deeper here; siblings are still checked by the caller.
      return;
    }
  }
  // The kind of the value picks the rules, not the schema's "type": under ["array", "null"], a
  // null passes and "items" is never looked at.
  if (value.is_object()) {
    if (auto required = schema.find("required"); required != schema.end()) {
      for (const auto& name : *required) {
        const auto& key = name.get_ref<const std::string&>();
        if (!value.contains(key))
          problems.push_back("missing property " + quote(childPath(path, key)));
      }
    }
    auto properties = schema.find("properties");
    auto additional = schema.find("additionalProperties");
    if (properties != schema.end()) {
      for (const auto& [key, rule] : properties->items()) {
        // A declared property that is absent is no problem here; only "required" complains of it.
        if (auto member = value.find(key); member != value.end())
          check(*member, rule, childPath(path, key), problems);
      }
    }
    for (const auto& [key, member] : value.items()) {
      if (properties != schema.end() && properties->contains(key)) continue;
      // Without "additionalProperties" an undeclared member is allowed unchecked, just as with
      // true; false reports it, and a schema is applied to it below.
      if (additional == schema.end() || additional->is_boolean()) {
        if (additional != schema.end() && !additional->get<bool>())
          problems.push_back("unexpected property " + quote(childPath(path, key)));
        continue;
      }
      check(member, *additional, childPath(path, key), problems);
    }
  } else if (value.is_array()) {
    if (auto items = schema.find("items"); items != schema.end()) {
      for (size_t i = 0; i < value.size(); ++i)
        check(value[i], *items, childPath(path, std::to_string(i)), problems);
    }
  }
}

// Returns at the first problem, with at naming the place in the schema, such as
// "#/properties/to/items".
std::optional<std::string> unsupported(const Schema& schema, const std::string& at) {
  auto in = [&](std::string text) { return text + " at " + at; };
  if (!schema.is_object()) return in("a schema must be an object");
  for (const auto& [keyword, rule] : schema.items()) {
    if (keyword == "description" || keyword == "title" || keyword == "$schema") continue;
    if (keyword == "type") {
      // An empty list is refused, since no value could match it. The names must be known to be
      // strings before typeNames reads them, or it would throw.
      bool named = rule.is_string() || (rule.is_array() && !rule.empty());
      if (rule.is_array()) {
        for (const auto& name : rule) named = named && name.is_string();
      }
      if (!named) return in("\"type\" must be a type name or a list of them");
      for (auto name : typeNames(rule)) {
        if (std::find(std::begin(kTypeNames), std::end(kTypeNames), name) == std::end(kTypeNames))
          return in("unknown type " + quote(name));
      }
    } else if (keyword == "properties") {
      if (!rule.is_object()) return in("\"properties\" must be an object");
      for (const auto& [name, property] : rule.items()) {
        if (auto problem = unsupported(property, at + "/properties/" + name)) return problem;
      }
    } else if (keyword == "required") {
      bool names = rule.is_array();
      if (names) {
        for (const auto& name : rule) names = names && name.is_string();
      }
      if (!names) return in("\"required\" must be a list of property names");
    } else if (keyword == "additionalProperties") {
      if (rule.is_boolean()) continue;
      if (auto problem = unsupported(rule, at + "/additionalProperties")) return problem;
    } else if (keyword == "items") {
      if (auto problem = unsupported(rule, at + "/items")) return problem;
    } else {
      return in("unsupported keyword " + quote(keyword));
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unsupportedInSchema(const Schema& schema) {
  if (auto problem = unsupported(schema, "#")) return problem;
  auto type = schema.find("type");
  // unsupported has already established that the schema is an object. A list is refused here even
  // if it is just ["object"], because the comparison is with the plain string.
  if (type == schema.end() || *type != "object")
    return "the input schema must be of \"type\" \"object\"";
  return std::nullopt;
}

std::optional<std::string> checkArguments(const Value& value, const Schema& schema) {
  std::vector<std::string> problems;
  // The empty path marks the top level, where a type mismatch is reported without a property name:
  // "expected object, got array".
  check(value, schema, "", problems);
  if (problems.empty()) return std::nullopt;
  std::string reason;
  for (const auto& problem : problems) {
    if (!reason.empty()) reason += "; ";
    reason += problem;
  }
  return reason;
}

}  // namespace odx::mcp
