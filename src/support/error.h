// Errors travel as values up to the command line's entry point, which prints them once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace odx {

// One request field the service found fault with.
struct FieldError {
  std::string Field;
  std::string Detail;
};

// The service's error answer. As an error, its text is Detail alone.
struct Problem {
  int64_t Status = 0;
  std::string Code;
  std::string Detail;
  std::vector<FieldError> Errors;
};

class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  explicit Error(Problem problem)
      : text_(problem.Detail), problem_(std::make_shared<const Problem>(std::move(problem))) {}

  // The same error with context in front of its text ("request failed: " + text).
  // A Problem it carries stays reachable.
  Error wrapped(std::string_view prefix) const {
    Error e = *this;
    e.text_.insert(0, prefix);
    return e;
  }

  const std::string& text() const { return text_; }
  // The service's Problem somewhere in this error's chain, or null.
  const Problem* problem() const { return problem_.get(); }

 private:
  std::string text_;
  std::shared_ptr<const Problem> problem_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error(std::move(text)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

}  // namespace odx
