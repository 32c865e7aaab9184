/*
 * Builds the API's answers and reads JSON request bodies. A body is parsed into an object, and a
 * Fields reader then takes its values key by key; a value of the wrong type adds a field error
 * instead of stopping, so one 422 problem can report them all. Problems travel as plain values
 * until they are written out as JSON text. Fields holds a reference to the object, which must
 * therefore outlive it.
 */
#include "sandbox/problems.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "support/json_errors.h"
#include "support/strings.h"

namespace odx::sandbox {

Reply jsonReply(const Json& value, int status) {
  Reply reply;
  reply.status = status;
  // Strings in value must be UTF-8, because dump() throws on other bytes by default.
  reply.body = value.dump();
  return reply;
}

Reply noContent() {
  Reply reply;
  reply.status = 204;
  return reply;
}

std::string problemText(const Problem& problem) {
  Json errors = Json::array();
  for (const FieldError& e : problem.Errors) {
    errors.push_back(Json{{"field", e.Field}, {"detail", e.Detail}});
  }
  // Json keeps insertion order, so clients see the keys in this order. "errors" is present even
  // when there are none, as an empty list.
  Json body{{"status", problem.Status},
            {"code", problem.Code},
            {"detail", problem.Detail},
            {"errors", std::move(errors)}};
  // A client's own bytes can come back in a detail; replace what is not UTF-8 rather than fail.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Problem problemOf(int status, std::string code, std::string detail,
                  std::vector<FieldError> errors) {
  return Problem{status, std::move(code), std::move(detail), std::move(errors)};
}

Problem badRequest(std::string detail) {
  return problemOf(400, "bad_request", std::move(detail));
}

Problem notFound(std::string detail) {
  return problemOf(404, "not_found", std::move(detail));
}

Problem conflict(std::string detail) {
  return problemOf(409, "already_exists", std::move(detail));
}

Problem planLimit(std::string detail) {
  return problemOf(403, "plan_limit", std::move(detail));
}

Problem invalidFields(std::vector<FieldError> errors) {
  return problemOf(422, "invalid_fields", "Some values in the request aren't valid.",
                   std::move(errors));
}

// The 413 text names the 1 MiB limit, so a body held to another limit needs a problem of its own.
// A status without a case keeps its number and gets the code "error".
Problem problemForStatus(int status) {
  switch (status) {
    case 400:
      return badRequest("The request isn't valid HTTP.");
    case 404:
      return notFound("There is nothing at this path.");
    case 413:
      return problemOf(413, "payload_too_large", "The request body is larger than 1 MiB.");
    case 414:
      return problemOf(414, "uri_too_long", "The request's path and query are too long.");
    case 431:
      return problemOf(431, "headers_too_large", "The request's headers are too large.");
    case 505:
      return problemOf(505, "http_version_not_supported",
                       "The sandbox speaks HTTP/1.1 and HTTP/1.0 only.");
    default:
      return problemOf(status, "error", fmt::format("The request failed with status {}.", status));
  }
}

std::string jsonTypeName(const nlohmann::json& value) {
  // The service's messages speak of lists, as its field errors do ("Must be a list").
  const JsonKind kind = jsonKindOf(value);
  return std::string(kind == JsonKind::Array ? "a list" : kindNameWithArticle(kind));
}

std::expected<nlohmann::json, Problem> readObject(std::string_view body, bool optional) {
  // A body of nothing but JSON whitespace counts as empty too; the parser would reject it as a
  // syntax error even where the body is optional.
  if (trim(body, jsonSpace).empty()) {
    if (optional) return nlohmann::json::object();
    return std::unexpected(badRequest("The request body is empty; send a JSON object."));
  }
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    // A syntax error, or a number too large for a double ("1e999").
    return std::unexpected(problemOf(
        400, "malformed_json",
        fmt::format("The request body isn't valid JSON: {}", jsonLibraryReason(e.what()))));
  }
  // Valid JSON need not be an object: the body [1] parses, and is refused here as "a list". Fields
  // relies on this, since it looks values up by key.
  if (!value.is_object()) {
    return std::unexpected(badRequest(
        fmt::format("The request body must be a JSON object, not {}.", jsonTypeName(value))));
  }
  return value;
}

// Gives the same null pointer for a missing key and for a JSON null, which is how the typed
// readers below treat both alike. The pointer leads into the caller's object and holds only while
// that object lives unchanged.
const nlohmann::json* Fields::present(const std::string& key) const {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

// An empty result means either that the key is absent or that its type is wrong; only the second
// adds an error, so check ok() before taking the value as left out. An empty string is returned as
// a value.
std::optional<std::string> Fields::text(const std::string& key) {
  const nlohmann::json* value = present(key);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    add(key, fmt::format("Must be a string, not {}.", jsonTypeName(*value)));
    return std::nullopt;
  }
  return value->get<std::string>();
}

// Nothing is converted: 1 and "true" are errors. The optional keeps an explicit false apart from a
// key left out.
std::optional<bool> Fields::flag(const std::string& key) {
  const nlohmann::json* value = present(key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) {
    add(key, fmt::format("Must be true or false, not {}.", jsonTypeName(*value)));
    return std::nullopt;
  }
  return value->get<bool>();
}

// Only the outer type is checked, so the caller must check each element. An empty list gives a
// non-null pointer, unlike an absent one.
const nlohmann::json* Fields::list(const std::string& key) {
  const nlohmann::json* value = present(key);
  if (!value) return nullptr;
  if (!value->is_array()) {
    add(key, fmt::format("Must be a list, not {}.", jsonTypeName(*value)));
    return nullptr;
  }
  return value;
}

const nlohmann::json* Fields::object(const std::string& key) {
  const nlohmann::json* value = present(key);
  if (!value) return nullptr;
  if (!value->is_object()) {
    add(key, fmt::format("Must be an object, not {}.", jsonTypeName(*value)));
    return nullptr;
  }
  return value;
}

// Callers can add faults from their own checks here, and these join the type errors in the order
// found. A field added twice is listed twice, and one entry is enough to make ok() false.
void Fields::add(std::string field, std::string detail) {
  errors_.push_back(FieldError{std::move(field), std::move(detail)});
}

}  // namespace odx::sandbox
