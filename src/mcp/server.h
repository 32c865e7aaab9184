// A Model Context Protocol server that offers tools, over newline-delimited JSON-RPC 2.0, in both
// eras of the protocol on one connection. A client that opens with initialize gets a session of
// the version it negotiates (2024-11-05 to 2025-11-25): ping, tools/list, tools/call with each
// tool's arguments checked against its input schema, cancellation, progress for long calls,
// asking the user through requests of the server's own, and batches where the version has them.
// A client of 2026-07-28 sends no handshake: each request names its version and capabilities in
// its _meta and is answered on its own, server/discover says what the server is, and a
// question for the user goes back in the call's reply, to be answered when the call is made
// again. It knows no tool of its own; the caller registers them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/random.h"
#include "support/error.h"

namespace odx::mcp {

// What a tool tells the client about its effects. readOnlyHint and idempotentHint are always
// sent; destructiveHint and openWorldHint only when set.
struct ToolHints {
  bool readOnly = false;
  bool idempotent = false;
  std::optional<bool> destructive;
  std::optional<bool> openWorld;
};

// A tool call's outcome: one text for the assistant, and whether it reports a failure (an
// error result, which the assistant reads and can act on, not a protocol error).
struct ToolResult {
  std::string text;
  bool isError = false;
};

// How the user answered a question put to them through the client.
enum class UserAnswer {
  accepted,
  declined,   // they said no
  cancelled,  // they dismissed it without a choice
};

// What a running call may ask of the client that made it. It lives as long as the call.
class ToolCall {
 public:
  virtual ~ToolCall() = default;

  // The arguments the call was given, as they passed the tool's input schema.
  virtual const nlohmann::json& arguments() const = 0;

  // Whether the client can put a form to the user (elicitation in form mode): as it said in the
  // handshake, where protocol versions from 2025-06-18 have it, or in the call's own request.
  virtual bool canAskUser() const = 0;

  // Puts message to the user as a plain yes-or-no form. In a session begun with initialize, it
  // waits for the answer, however long the user takes. Fails, with the reason, when the client
  // cannot ask (canAskUser is false), answers with an error, closes the connection, or cancels
  // the call meanwhile.
  //
  // Where the server sends no request of its own, the question goes back in the call's reply
  // instead, and the client makes the call again with the user's answer: askUser then fails at
  // once with awaitsAnswer true, and the handler must act on nothing and return (what it
  // returns is not sent). In the call made again, askUser returns the answer to that very
  // question.
  virtual Result<UserAnswer> askUser(const std::string& message) = 0;

  // Whether the question asked goes back in the call's reply, to be answered in the call made
  // again.
  virtual bool awaitsAnswer() const { return false; }
};

// Runs one call with arguments that have passed the tool's input schema: always a JSON object.
// It runs on a worker thread, possibly beside other calls of the same or other tools, so it
// must be safe to run concurrently; it may take its time. It must not write to the server's
// output; what it asks of the client goes through call.
using ToolHandler = std::function<ToolResult(const nlohmann::json& arguments, ToolCall& call)>;

// The server's identity and its instructions, sent in the handshake. Empty instructions are
// left out.
struct ServerInfo {
  std::string name;
  std::string version;
  std::string instructions;
};

// Told, on the thread that reads the client's messages, that a client has opened a session with
// initialize, and whether it can put a form to the user.
using HandshakeWatcher = std::function<void(bool clientCanAskUser)>;

struct ServeOptions {
  // A longer line is skipped and answered with an error.
  size_t maxLineBytes = size_t{10} << 20;
  // Tool calls that run at once; the rest wait their turn.
  size_t maxConcurrentCalls = 64;
  // Tool calls that may wait their turn; a call beyond them is refused at once with an error
  // result, so that reading the input never waits.
  size_t maxWaitingCalls = 1024;
  // How often a call that carries a progress token reports progress while it runs.
  std::chrono::steady_clock::duration progressInterval = std::chrono::seconds(10);
  // How long the user has to answer a question that goes back in a call's reply.
  std::chrono::steady_clock::duration answerTime = std::chrono::minutes(10);
  // The time by which answerTime runs; the steady clock when null.
  std::function<std::chrono::steady_clock::time_point()> now = nullptr;
  // Where the key that seals those questions' requestState comes from, drawn when the server
  // starts serving.
  platform::RandomSource random = platform::secureRandomBytes;
};

struct Catalog;

class Server {
 public:
  explicit Server(ServerInfo info);
  ~Server();
  Server(Server&&) noexcept;
  Server& operator=(Server&&) noexcept;

  // Registers a tool; tools/list shows the tools in the order they were added. inputSchema is
  // a JSON Schema of "type" "object" in the part of JSON Schema that checkArguments knows
  // (mcp/schema.h); its keys are sent in the order written. A duplicate name or a schema
  // outside that part is a mistake in the program: the tool is not added, and the error says
  // which mistake.
  [[nodiscard]] Result<> addTool(std::string name, std::string description, ToolHints hints,
                                 nlohmann::ordered_json inputSchema, ToolHandler handler);

  // The tools added so far, in order: each one's name and hints.
  std::vector<std::pair<std::string, ToolHints>> tools() const;

  // Keeps the tools named, in their order; every other one is no longer listed, and a call of
  // it is answered as a call of a tool that does not exist.
  void keepTools(const std::set<std::string>& names);

  // Tells watcher of every session opened with initialize.
  void watchHandshakes(HandshakeWatcher watcher);

  // Serves one client: reads its messages from in, one per line, and writes the replies to out,
  // each whole on one line and flushed, never interleaved with another. Returns when in ends,
  // after every call still running or waiting has been answered; a call still waiting for the
  // user's answer then gets none. Fails when out cannot be written (then it stops reading) or
  // in fails other than by ending.
  Result<void> serve(std::istream& in, std::ostream& out, const ServeOptions& options = {}) const;

 private:
  std::unique_ptr<Catalog> catalog_;
};

}  // namespace odx::mcp
