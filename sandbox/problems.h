// Answers of the sandbox's API: successes as JSON texts, failures as the service's problem
// objects {"status","code","detail","errors":[{"field","detail"}]}.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/error.h"

namespace odx::sandbox {

using Json = nlohmann::ordered_json;

struct Reply {
  int status = 200;
  std::string body;  // JSON text; empty for 204
  std::vector<std::pair<std::string, std::string>> headers;
};

// What a route gives back: its answer, or the problem to answer instead.
using Outcome = std::expected<Reply, Problem>;

Reply jsonReply(const Json& value, int status = 200);
Reply noContent();

std::string problemText(const Problem& problem);

Problem problemOf(int status, std::string code, std::string detail,
                  std::vector<FieldError> errors = {});
Problem badRequest(std::string detail);
Problem notFound(std::string detail);
Problem conflict(std::string detail);
Problem planLimit(std::string detail);
Problem invalidFields(std::vector<FieldError> errors);

// The detail a problem has when only its status is known (an answer of the HTTP layer).
Problem problemForStatus(int status);

// The request body as a JSON object. An empty body is an empty object when `optional`,
// else a problem; so is a body that is not JSON or not an object.
std::expected<nlohmann::json, Problem> readObject(std::string_view body, bool optional);

// Reads the known keys of a request object, checking their JSON types and collecting a
// field error for each one at fault. A null value counts as a key left out, and keys it is
// not asked about are ignored, as the service does.
class Fields {
 public:
  explicit Fields(const nlohmann::json& object) : object_(object) {}

  std::optional<std::string> text(const std::string& key);
  std::optional<bool> flag(const std::string& key);
  // The value when it is a JSON array; null when absent.
  const nlohmann::json* list(const std::string& key);
  // The value when it is a JSON object; null when absent.
  const nlohmann::json* object(const std::string& key);

  void add(std::string field, std::string detail);
  bool ok() const { return errors_.empty(); }
  std::vector<FieldError>& errors() { return errors_; }

 private:
  const nlohmann::json* present(const std::string& key) const;

  const nlohmann::json& object_;
  std::vector<FieldError> errors_;
};

// "a string", "a number", ... for messages about a value of the wrong type.
std::string jsonTypeName(const nlohmann::json& value);

}  // namespace odx::sandbox
