// The protocol core: one client's messages in, one line at a time, and the replies out. Quick
// requests (the handshake, ping, tools/list, every error) are answered before receive returns;
// tool calls run on a bounded pool of workers, and each is answered, under its own id, when it
// ends. A running call may send the client requests of its own, whose answers come in among
// the client's messages. The transport around it (Server::serve) only reads lines.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/client_requests.h"
#include "mcp/progress.h"
#include "mcp/server.h"
#include "mcp/worker_pool.h"

namespace odx::mcp {

struct Tool {
  std::string name;
  std::string description;
  ToolHints hints;
  nlohmann::ordered_json inputSchema;
  ToolHandler handler;
};

// What a server offers: its identity and its tools in the order of registration.
struct Catalog {
  ServerInfo info;
  std::vector<Tool> tools;

  const Tool* find(std::string_view name) const;
};

// The protocol versions served, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                         "2024-11-05"};

// Arrays and objects nested deeper than this in one message are refused unread, so that no
// copy or walk of a message can exhaust a thread's stack.
inline constexpr size_t kMaxNesting = 128;

class Connection {
 public:
  Connection(const Catalog& catalog, std::ostream& out, const ServeOptions& options);
  // Waits for the calls still running or waiting, after ending the input.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One line of the client's input, without its line break.
  void receive(std::string_view line);
  // A line longer than the limit, which was skipped unread.
  void receiveOversized();
  // Returns once every call received so far has been answered (or dropped, when cancelled).
  void waitIdle();
  // No more input comes: calls waiting for the client's answer to a request get none.
  void endOfInput();
  // Whether writing a reply has failed; nothing more is written then.
  bool writeFailed() const { return writeFailed_; }

 private:
  using Message = nlohmann::json;
  using Reply = nlohmann::ordered_json;
  // Takes a request's reply, or nullopt when it gets none (a notification, a cancelled call).
  // Called exactly once per message, from the reading thread or a worker.
  using Deliver = std::function<void(std::optional<Reply>)>;
  class BatchReply;
  class RunningCall;

  void receiveMessage(std::string_view line);
  void dispatch(Message message, Deliver deliver);
  void notify(const Message& message);
  Reply initialize(const Reply& id, const Message* params);
  Reply listTools(const Reply& id, const Message* params) const;
  void callTool(const Reply& id, const std::string& idKey, Message* params, Deliver deliver);
  Reply runTool(const Tool& tool, const Message& arguments, const Reply& id, ToolCall& call) const;
  // Ends a call's pending entry, and its progress; false when the call was cancelled.
  bool finishCall(const std::string& idKey, std::optional<uint64_t> progress);
  // Asks the user through the client on behalf of the call with idKey.
  Result<UserAnswer> elicit(const std::string& idKey, bool formMode, const std::string& message);
  void write(const nlohmann::ordered_json& message);

  const Catalog& catalog_;
  const ServeOptions options_;
  // The negotiated protocol version once initialize has been answered, and whether the client
  // can put a form to the user; read and written on the reading thread only.
  std::optional<std::string> version_;
  bool clientCanElicit_ = false;

  std::mutex writeMutex_;
  std::ostream& out_;
  std::atomic<bool> writeFailed_ = false;

  // Calls that run or wait, by the compact JSON text of their id (so 1 and "1" differ): how
  // many carry that id, whether the client cancelled it, and the progress of those that asked.
  struct Pending {
    int count = 0;
    bool cancelled = false;
    std::vector<uint64_t> progress;
  };
  std::mutex pendingMutex_;
  std::map<std::string, Pending> pending_;

  // The requests the calls send the client, by the ids of the calls (their idKey).
  ClientRequests clientRequests_;
  ProgressTicker progress_;

  // Last, so that it is destroyed first: its jobs end while everything they use still exists.
  WorkerPool pool_;
};

}  // namespace odx::mcp
