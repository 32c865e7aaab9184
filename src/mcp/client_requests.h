// Requests the server sends its client, such as asking the user something during a tool call,
// and the matching of the client's answers to them by id, while the client's own requests
// carry on beside them.
//
// The ids are the texts "server-1", "server-2", ..., counted up and never used twice on a
// connection. A client numbers its requests with integers, or with texts of its own; an answer
// matches only the very text we sent, never an integer, so no answer the client meant for
// something else can be taken for one of ours.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/error.h"

namespace odx::mcp {

// What every id of ours begins with, the count following it.
inline constexpr std::string_view kClientRequestIdPrefix = "server-";

class ClientRequests {
 public:
  // The "result" of the client's answer, or why there is none: the error it answered with, or
  // why no answer can come.
  using Answer = Result<nlohmann::json>;

  struct Sent {
    std::string id;
    std::future<Answer> answer;
  };

  // A new request on behalf of owner (the call that needs it), waiting for its answer. Once
  // closed, its answer is at once the reason given to close.
  Sent open(const std::string& owner);

  // Takes a message without a "method", which answers a request. Returns whether it answered
  // one of ours that was waiting; any other is no matter.
  bool settle(const nlohmann::json& response);

  // Gives up the waiting requests of owner, each answered with reason; returns their ids, so
  // that the client can be told.
  std::vector<std::string> abandon(const std::string& owner, const std::string& reason);

  // Gives up one request, answered with reason (it could not be sent, say).
  void abandonOne(const std::string& id, const std::string& reason);

  // Answers every waiting request with reason, and every later one at once: no answer can come.
  void close(const std::string& reason);

 private:
  struct Waiting {
    std::string owner;
    std::promise<Answer> answer;
  };

  std::mutex mutex_;
  uint64_t last_ = 0;
  std::map<std::string, Waiting> waiting_;
  std::optional<std::string> closed_;
};

}  // namespace odx::mcp
