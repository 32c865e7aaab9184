/*
 * Pairs each request the server sends with the client's answer, through a promise kept in a map
 * under one mutex. The caller of open sends the request and blocks on the future, while another
 * thread fulfils the promise. Fulfilling and erasing happen under one lock, so the first of
 * settle, abandon, abandonOne and close decides the answer and the others find nothing.
 */
#include "mcp/client_requests.h"

#include <utility>

namespace odx::mcp {
namespace {

// The client's error answer as an error of ours: its message, then its code.
Error answeredWithError(const nlohmann::json& error) {
  // {"code": -1, "message": "no"} gives "the client answered with an error: no (code -1)"; a part
  // that is absent or of another type is left out.
  std::string text = "the client answered with an error";
  if (!error.is_object()) return Error(text);
  if (auto message = error.find("message"); message != error.end() && message->is_string())
    text += ": " + message->get<std::string>();
  if (auto code = error.find("code"); code != error.end() && code->is_number_integer())
    text += " (code " + std::to_string(code->get<int64_t>()) + ")";
  return Error(text);
}

}  // namespace

ClientRequests::Sent ClientRequests::open(const std::string& owner) {
  std::lock_guard lock(mutex_);
  std::string id = std::string(kClientRequestIdPrefix) + std::to_string(++last_);
  std::promise<Answer> answer;
  std::future<Answer> future = answer.get_future();
  // Read under the lock that close takes: a request is either in the map when close empties it, or
  // answered here, so none waits forever.
  if (closed_) {
    answer.set_value(fail(*closed_));
  } else {
    waiting_.emplace(id, Waiting{owner, std::move(answer)});
  }
  return {std::move(id), std::move(future)};
}

bool ClientRequests::settle(const nlohmann::json& response) {
  auto id = response.find("id");
  if (id == response.end() || !id->is_string()) return false;
  std::lock_guard lock(mutex_);
  auto found = waiting_.find(id->get_ref<const std::string&>());
  if (found == waiting_.end()) return false;
  // With both fields present, "result" wins.
  if (auto result = response.find("result"); result != response.end()) {
    found->second.answer.set_value(*result);
  } else {
    auto error = response.find("error");
    found->second.answer.set_value(
        std::unexpected(answeredWithError(error != response.end() ? *error : nullptr)));
  }
  waiting_.erase(found);
  return true;
}

std::vector<std::string> ClientRequests::abandon(const std::string& owner,
                                                 const std::string& reason) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (auto each = waiting_.begin(); each != waiting_.end();) {
    if (each->second.owner != owner) {
      ++each;
      continue;
    }
    each->second.answer.set_value(fail(reason));
    // The id is copied before erase destroys its key.
    ids.push_back(each->first);
    each = waiting_.erase(each);
  }
  return ids;
}

void ClientRequests::abandonOne(const std::string& id, const std::string& reason) {
  std::lock_guard lock(mutex_);
  // An id already answered is gone from the map; setting its promise again would throw.
  if (auto found = waiting_.find(id); found != waiting_.end()) {
    found->second.answer.set_value(fail(reason));
    waiting_.erase(found);
  }
}

void ClientRequests::close(const std::string& reason) {
  std::lock_guard lock(mutex_);
  closed_ = reason;
  for (auto& [id, waiting] : waiting_) waiting.answer.set_value(fail(reason));
  waiting_.clear();
}

}  // namespace odx::mcp
