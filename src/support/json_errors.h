// The wording of errors about JSON values: the names of their kinds, and the reason the JSON
// library gives for a failure.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace odx {

enum class JsonKind { Null, Boolean, Number, String, Array, Object };

// The kind of a JSON value's text, told by its first byte (anything unknown counts as a number).
JsonKind jsonKindOf(std::string_view valueText);
JsonKind jsonKindOf(const nlohmann::json& value);

// "null", "boolean", "number", "string", "array", "object": as decoding errors name them
// ("json: cannot unmarshal string into ... of type integer").
std::string_view kindName(JsonKind kind);

// "null", "a boolean", "a number", "a string", "an array", "an object": for sentences.
std::string_view kindNameWithArticle(JsonKind kind);

// The JSON library's exception text without the tag it puts first
// ("[json.exception.parse_error.101] "), so that only the reason is left.
std::string_view jsonLibraryReason(std::string_view what);

}  // namespace odx
