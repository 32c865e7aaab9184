// The protocol core: one client's messages in, one line at a time, and the replies out. Quick
// requests (the handshake, ping, server/discover, tools/list, every error) are answered before
// receive returns; tool calls run on a bounded pool of workers, and each is answered, under its
// own id, when it ends. The transport around it (Server::serve) only reads lines.
//
// The era of the protocol follows from how the client opens. initialize begins a session of the
// version negotiated, for the rest of the connection: a running call may then send the client
// requests of its own, whose answers come in among the client's messages. A request that names
// its protocol version in its _meta is of 2026-07-28, answered on what it declares alone; once
// one has come, every request but initialize must do so. Before either, a request is answered
// as a server of the initialize era answers before its handshake.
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
#include "mcp/request_state.h"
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

// What a server offers: its identity, its tools in the order of registration, and who is told
// of each handshake.
struct Catalog {
  ServerInfo info;
  std::vector<Tool> tools;
  HandshakeWatcher handshakes = nullptr;

  const Tool* find(std::string_view name) const;
};

// The protocol versions a session begun with initialize may speak, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                         "2024-11-05"};

// The protocol versions that a request names in its _meta, newest first.
inline constexpr std::string_view kModernProtocolVersions[] = {"2026-07-28"};

// How long a client may keep the answers to server/discover and tools/list.
inline constexpr int64_t kListTtlMs = 300000;

// The key of the one input request a call's reply holds: the question for the user.
inline constexpr std::string_view kQuestionKey = "question";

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
  class ModernCall;
  // What a request of 2026-07-28 declares of its client.
  struct ModernRequest {
    Message capabilities;
  };

  void receiveMessage(std::string_view line);
  void dispatch(Message message, Deliver deliver);
  void dispatchModern(const Reply& id, const std::string& idKey, const std::string& method,
                      Message* params, const Deliver& deliver);
  void notify(const Message& message);
  Reply initialize(const Reply& id, const Message* params);
  Reply discover(const Reply& id) const;
  Reply listTools(const Reply& id, const Message* params, bool modern) const;
  void callTool(const Reply& id, const std::string& idKey, Message* params, Deliver deliver,
                const ModernRequest* modern);
  // The reply to a call: its result, or an internal error when the handler threw.
  Reply runTool(const Tool& tool, const Message& arguments, const Reply& id, ToolCall& call,
                bool modern) const;
  Reply toolReply(const Reply& id, ToolResult result, bool modern) const;
  // A result of 2026-07-28: the fields of its resultType, and the server's identity.
  Reply modernResult(std::string_view resultType, Reply fields) const;
  // The reply that puts a call's question to the user and seals it for the call made again.
  Reply inputRequired(const Reply& id, const Tool& tool, const Message& arguments,
                      const std::string& question);
  // Ends a call's pending entry, and its progress; false when the call was cancelled.
  bool finishCall(const std::string& idKey, std::optional<uint64_t> progress);
  // Asks the user through the client on behalf of the call with idKey.
  Result<UserAnswer> elicit(const std::string& idKey, bool formMode, const std::string& message);
  void write(const nlohmann::ordered_json& message);

  const Catalog& catalog_;
  const ServeOptions options_;
  // The negotiated protocol version once initialize has been answered, whether the client can
  // put a form to the user, and whether a request of 2026-07-28 has come; read and written on
  // the reading thread only.
  std::optional<std::string> version_;
  bool clientCanElicit_ = false;
  bool modernSeen_ = false;

  // The seals of the questions that go back in replies, or why there are none (the random
  // source failed to give their key).
  std::optional<RequestStates> states_;
  std::string statesError_;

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
