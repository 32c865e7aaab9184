// Tool arguments checked against the part of JSON Schema that tool inputs are written in:
// "type" (one name or a list of them), "properties", "required", "additionalProperties" (true,
// false or a schema) and "items". "description", "title" and "$schema" are notes that check
// nothing. Anything else is refused when a tool is registered, so no rule is silently ignored.
//
// An integer is a number without a fraction that fits in 64 signed bits: 3, 3.0 and 2.5e1 are
// integers, 3.5 and 1e20 are not. Written with a fraction or an exponent, it must lie within
// 2^53 either side of 0, where every integer is exact as a double. So a value that passed reads
// as an int64_t equal to the number written.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace odx::mcp {

// Why schema cannot be checked by checkArguments (a keyword it does not know, a malformed
// rule), or nullopt when it can.
std::optional<std::string> unsupportedInSchema(const nlohmann::ordered_json& schema);

// Why value fails schema, or nullopt when it passes. Every problem is named, "; " between
// them, each with the path of its property: `missing property "address"`,
// `property "to": expected array or null, got string`, `property "to/1": expected string, got
// integer`, `unexpected property "mode"`. A path joins names and item positions with "/",
// written as in a JSON pointer ("~0" for "~", "~1" for "/").
std::optional<std::string> checkArguments(const nlohmann::json& value,
                                          const nlohmann::ordered_json& schema);

}  // namespace odx::mcp
