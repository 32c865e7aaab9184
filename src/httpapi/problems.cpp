#include "httpapi/problems.h"

#include <fmt/format.h>

#include <utility>

#include "httpapi/records.h"

namespace odx::httpapi {

namespace {

// The body of an error answer as a Problem, or a Problem naming the status line when the body
// has no usable detail (an HTML error page, say).
Problem problemOf(const Answer& answer) {
  if (auto problem = decode<Problem>(answer.body); problem && !problem->Detail.empty()) {
    if (problem->Status == 0) problem->Status = answer.status;
    return std::move(*problem);
  }
  Problem problem;
  problem.Status = answer.status;
  problem.Detail = fmt::format("The API answered {}.", answer.statusLine);
  return problem;
}

}  // namespace

Result<std::string> outcome(Result<Answer> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 400) return std::move(answer->body);
  return fail(Error(problemOf(*answer)));
}

}  // namespace odx::httpapi
