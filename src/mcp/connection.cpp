#include "mcp/connection.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <utility>

#include "mcp/schema.h"

namespace odx::mcp {
namespace {

using Reply = nlohmann::ordered_json;
using Message = nlohmann::json;

// The error codes of JSON-RPC 2.0.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
constexpr int kInternalError = -32603;

// The one version that carries batches of messages in an array.
constexpr std::string_view kBatchVersion = "2025-03-26";

// The first version in which the server may ask the user through the client, and the first
// whose requests name the form mode. Versions are dates, so they compare as texts.
constexpr std::string_view kElicitationVersion = "2025-06-18";
constexpr std::string_view kElicitationModeVersion = "2025-11-25";

Reply success(const Reply& id, Reply result) {
  return Reply{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// An error reply; without an id when the message's id could not be read.
Reply failure(const std::optional<Reply>& id, int code, std::string message) {
  Reply reply{{"jsonrpc", "2.0"}};
  if (id) reply["id"] = *id;
  reply["error"] = Reply{{"code", code}, {"message", std::move(message)}};
  return reply;
}

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Whether arrays and objects in text nest deeper than limit, brackets inside strings aside.
bool nestsDeeperThan(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// A request id as the reply must echo it: a string or an integer, with its type.
std::optional<Reply> readId(const Message& id) {
  switch (id.type()) {
    case Message::value_t::string:
      return Reply(id.get<std::string>());
    case Message::value_t::number_integer:
      return Reply(id.get<int64_t>());
    case Message::value_t::number_unsigned:
      return Reply(id.get<uint64_t>());
    default:
      return std::nullopt;
  }
}

const Message* member(const Message& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Whether the client's capabilities let us put a form to the user: "elicitation" declared,
// with form mode or with no mode at all (which means form).
bool canElicitForms(const Message& params) {
  const Message* capabilities = member(params, "capabilities");
  if (!capabilities || !capabilities->is_object()) return false;
  const Message* elicitation = member(*capabilities, "elicitation");
  if (!elicitation || !elicitation->is_object()) return false;
  return elicitation->contains("form") || !elicitation->contains("url");
}

// The progress token a call carries in params._meta, when it is a string or an integer.
std::optional<Reply> progressToken(const Message& params) {
  const Message* meta = member(params, "_meta");
  if (!meta || !meta->is_object()) return std::nullopt;
  const Message* token = member(*meta, "progressToken");
  return token ? readId(*token) : std::nullopt;
}

Reply toolListing(const Tool& tool) {
  Reply hints{{"readOnlyHint", tool.hints.readOnly}};
  if (tool.hints.destructive) hints["destructiveHint"] = *tool.hints.destructive;
  hints["idempotentHint"] = tool.hints.idempotent;
  if (tool.hints.openWorld) hints["openWorldHint"] = *tool.hints.openWorld;
  return Reply{{"name", tool.name},
               {"description", tool.description},
               {"inputSchema", tool.inputSchema},
               {"annotations", std::move(hints)}};
}

}  // namespace

const Tool* Catalog::find(std::string_view name) const {
  auto found =
      std::find_if(tools.begin(), tools.end(), [&](const Tool& tool) { return tool.name == name; });
  return found == tools.end() ? nullptr : &*found;
}

// The replies of one batch, gathered into one array that is written when the last of them is
// in. Requests that get no reply leave no slot; with none at all, nothing is written.
class Connection::BatchReply {
 public:
  BatchReply(Connection& connection, size_t size) : connection_(connection), replies_(size) {}

  void deliver(size_t index, std::optional<Reply> reply) {
    std::unique_lock lock(mutex_);
    replies_[index] = std::move(reply);
    if (++delivered_ < replies_.size()) return;
    Reply all = Reply::array();
    for (auto& each : replies_) {
      if (each) all.push_back(std::move(*each));
    }
    lock.unlock();
    if (!all.empty()) connection_.write(all);
  }

 private:
  Connection& connection_;
  std::mutex mutex_;
  std::vector<std::optional<Reply>> replies_;
  size_t delivered_ = 0;
};

// A call as its tool sees it: what it may ask of the client.
class Connection::RunningCall : public ToolCall {
 public:
  RunningCall(Connection& connection, const Message& arguments, std::string idKey, bool canElicit,
              bool formMode)
      : connection_(connection),
        arguments_(arguments),
        idKey_(std::move(idKey)),
        canElicit_(canElicit),
        formMode_(formMode) {}

  const Message& arguments() const override { return arguments_; }

  bool canAskUser() const override { return canElicit_; }

  Result<UserAnswer> askUser(const std::string& message) override {
    if (!canElicit_) return fail("the client cannot put a form to the user");
    return connection_.elicit(idKey_, formMode_, message);
  }

 private:
  Connection& connection_;
  const Message& arguments_;
  const std::string idKey_;
  const bool canElicit_;
  const bool formMode_;
};

Connection::Connection(const Catalog& catalog, std::ostream& out, const ServeOptions& options)
    : catalog_(catalog),
      options_(options),
      out_(out),
      progress_(options.progressInterval,
                [this](const Reply& notification) { write(notification); }),
      pool_(options.maxConcurrentCalls, options.maxWaitingCalls) {}

Connection::~Connection() {
  endOfInput();
  pool_.waitIdle();
}

void Connection::waitIdle() {
  pool_.waitIdle();
}

void Connection::endOfInput() {
  clientRequests_.close("the connection to the client ended");
}

void Connection::receive(std::string_view line) {
  try {
    receiveMessage(line);
  } catch (const std::exception&) {
    // Out of memory for a message near the length limit, say: that message fails, the
    // server goes on.
    write(failure(std::nullopt, kInternalError, "Internal error"));
  }
}

void Connection::receiveMessage(std::string_view line) {
  if (isBlank(line)) return;
  if (nestsDeeperThan(line, kMaxNesting)) {
    write(
        failure(std::nullopt, kInvalidRequest,
                "Invalid Request: nested deeper than " + std::to_string(kMaxNesting) + " levels"));
    return;
  }
  // No JSON text holds a NUL byte, and the JSON library would take one for the end of the line,
  // reading the message before it and ignoring the rest.
  Message message = line.find('\0') != std::string_view::npos
                        ? Message(Message::value_t::discarded)
                        : Message::parse(line.begin(), line.end(), nullptr, false);
  if (message.is_discarded()) {
    write(failure(std::nullopt, kParseError, "Parse error"));
    return;
  }
  if (!message.is_array()) {
    dispatch(std::move(message), [this](std::optional<Reply> reply) {
      if (reply) write(*reply);
    });
    return;
  }
  if (version_ != kBatchVersion) {
    write(failure(std::nullopt, kInvalidRequest,
                  version_ ? "Invalid Request: protocol version " + *version_ +
                                 " takes one message per line, not a batch"
                           : "Invalid Request: a batch cannot come before initialize"));
    return;
  }
  if (message.empty()) {
    write(failure(std::nullopt, kInvalidRequest, "Invalid Request: empty batch"));
    return;
  }
  auto batch = std::make_shared<BatchReply>(*this, message.size());
  for (size_t i = 0; i < message.size(); ++i) {
    dispatch(std::move(message[i]),
             [batch, i](std::optional<Reply> reply) { batch->deliver(i, std::move(reply)); });
  }
}

void Connection::receiveOversized() {
  write(failure(
      std::nullopt, kInvalidRequest,
      "Invalid Request: message longer than " + std::to_string(options_.maxLineBytes) + " bytes"));
}

void Connection::dispatch(Message message, Deliver deliver) {
  if (!message.is_object()) {
    deliver(failure(std::nullopt, kInvalidRequest, "Invalid Request: not a JSON object"));
    return;
  }
  const Message* method = member(message, "method");
  const Message* idField = member(message, "id");
  if (!method) {
    // An answer to a request of ours; one that answers none of them is no matter.
    if (message.contains("result") || message.contains("error")) {
      clientRequests_.settle(message);
      deliver(std::nullopt);
      return;
    }
    deliver(failure(idField ? readId(*idField) : std::nullopt, kInvalidRequest,
                    "Invalid Request: no \"method\""));
    return;
  }
  if (!idField) {
    notify(message);
    deliver(std::nullopt);
    return;
  }
  std::optional<Reply> id = readId(*idField);
  if (!id) {
    deliver(failure(std::nullopt, kInvalidRequest,
                    "Invalid Request: \"id\" must be a string or an integer"));
    return;
  }
  const Message* jsonrpc = member(message, "jsonrpc");
  if (!jsonrpc || *jsonrpc != "2.0") {
    deliver(failure(id, kInvalidRequest, "Invalid Request: \"jsonrpc\" must be \"2.0\""));
    return;
  }
  if (!method->is_string()) {
    deliver(failure(id, kInvalidRequest, "Invalid Request: \"method\" must be a string"));
    return;
  }
  const auto& name = method->get_ref<const std::string&>();
  Message* params = message.contains("params") ? &message["params"] : nullptr;
  if (name == "ping") {
    deliver(success(*id, Reply::object()));
  } else if (name == "initialize") {
    deliver(initialize(*id, params));
  } else if (name != "tools/list" && name != "tools/call") {
    deliver(failure(id, kMethodNotFound, "Method not found: " + name));
  } else if (!version_) {
    deliver(failure(id, kInvalidRequest,
                    "Invalid Request: the session is not initialized; send initialize first"));
  } else if (name == "tools/list") {
    deliver(listTools(*id, params));
  } else {
    callTool(*id, idField->dump(), params, std::move(deliver));
  }
}

void Connection::notify(const Message& message) {
  // Every other notification (initialized, progress, roots changed, ...) asks nothing of us.
  if (*member(message, "method") != "notifications/cancelled") return;
  const Message* params = member(message, "params");
  if (!params || !params->is_object()) return;
  const Message* requestId = member(*params, "requestId");
  if (!requestId || !readId(*requestId)) return;
  std::string idKey = requestId->dump();
  std::vector<uint64_t> progress;
  {
    std::lock_guard lock(pendingMutex_);
    // A cancel of a call already answered, or never made, is no matter.
    auto found = pending_.find(idKey);
    if (found == pending_.end()) return;
    found->second.cancelled = true;
    progress = found->second.progress;
  }
  for (uint64_t each : progress) progress_.stop(each);
  // What the call asked the client is moot now; the client may close its question.
  for (const std::string& asked : clientRequests_.abandon(idKey, "the call was cancelled")) {
    write(Reply{
        {"jsonrpc", "2.0"},
        {"method", "notifications/cancelled"},
        {"params", {{"requestId", asked}, {"reason", "The call that asked was cancelled."}}}});
  }
}

Connection::Reply Connection::initialize(const Reply& id, const Message* params) {
  if (version_)
    return failure(id, kInvalidRequest, "Invalid Request: the session is already initialized");
  if (!params || !params->is_object())
    return failure(id, kInvalidParams, "Invalid params: \"params\" must be an object");
  const Message* requested = member(*params, "protocolVersion");
  if (!requested || !requested->is_string())
    return failure(id, kInvalidParams, "Invalid params: \"protocolVersion\" must be a string");
  // A version we speak is echoed; for any other we offer our newest, and the client decides.
  const auto& wanted = requested->get_ref<const std::string&>();
  auto known = std::find(std::begin(kProtocolVersions), std::end(kProtocolVersions), wanted);
  version_ = std::string(known != std::end(kProtocolVersions) ? *known : kProtocolVersions[0]);

  clientCanElicit_ = *version_ >= kElicitationVersion && canElicitForms(*params);

  Reply result{{"protocolVersion", *version_},
               {"capabilities", {{"tools", {{"listChanged", false}}}}},
               {"serverInfo", {{"name", catalog_.info.name}, {"version", catalog_.info.version}}}};
  if (!catalog_.info.instructions.empty()) result["instructions"] = catalog_.info.instructions;
  return success(id, std::move(result));
}

Connection::Reply Connection::listTools(const Reply& id, const Message* params) const {
  if (params && !params->is_object())
    return failure(id, kInvalidParams, "Invalid params: \"params\" must be an object");
  // Every tool fits on the first page, so no cursor of ours exists to continue from.
  if (const Message* cursor = params ? member(*params, "cursor") : nullptr;
      cursor && !cursor->is_null())
    return failure(id, kInvalidParams, "Invalid params: unknown cursor");
  Reply tools = Reply::array();
  for (const auto& tool : catalog_.tools) tools.push_back(toolListing(tool));
  return success(id, Reply{{"tools", std::move(tools)}});
}

void Connection::callTool(const Reply& id, const std::string& idKey, Message* params,
                          Deliver deliver) {
  if (!params || !params->is_object()) {
    deliver(failure(id, kInvalidParams, "Invalid params: \"params\" must be an object"));
    return;
  }
  const Message* name = member(*params, "name");
  if (!name || !name->is_string()) {
    deliver(failure(id, kInvalidParams, "Invalid params: \"name\" must be a string"));
    return;
  }
  const Tool* tool = catalog_.find(name->get_ref<const std::string&>());
  if (!tool) {
    deliver(failure(id, kInvalidParams, "Unknown tool: " + name->get<std::string>()));
    return;
  }
  // Absent arguments, or null, are no arguments.
  Message arguments = Message::object();
  if (auto given = params->find("arguments"); given != params->end() && !given->is_null()) {
    if (!given->is_object()) {
      deliver(failure(id, kInvalidParams, "Invalid params: \"arguments\" must be an object"));
      return;
    }
    arguments = std::move(*given);
  }
  std::optional<Reply> token = progressToken(*params);
  std::optional<uint64_t> progress;
  {
    std::lock_guard lock(pendingMutex_);
    Pending& pending = pending_[idKey];
    ++pending.count;
    if (token) {
      progress = progress_.start(std::move(*token));
      pending.progress.push_back(*progress);
    }
  }
  pool_.submit([this, tool, arguments = std::move(arguments), id, idKey, progress,
                canElicit = clientCanElicit_, formMode = *version_ >= kElicitationModeVersion,
                deliver = std::move(deliver)]() mutable {
    RunningCall call(*this, arguments, idKey, canElicit, formMode);
    Reply reply = runTool(*tool, arguments, id, call);
    bool wanted = finishCall(idKey, progress);
    deliver(wanted ? std::optional<Reply>(std::move(reply)) : std::nullopt);
  });
}

Connection::Reply Connection::runTool(const Tool& tool, const Message& arguments, const Reply& id,
                                      ToolCall& call) const {
  ToolResult result;
  try {
    if (auto reason = checkArguments(arguments, tool.inputSchema)) {
      result = {"validating \"arguments\": " + *reason, true};
    } else {
      result = tool.handler(arguments, call);
    }
  } catch (...) {
    return failure(id, kInternalError, "Internal error");
  }
  Reply content = Reply::array({Reply{{"type", "text"}, {"text", std::move(result.text)}}});
  return success(id, Reply{{"content", std::move(content)}, {"isError", result.isError}});
}

bool Connection::finishCall(const std::string& idKey, std::optional<uint64_t> progress) {
  // Stopped before the reply is handed on, so that no progress follows it.
  if (progress) progress_.stop(*progress);
  std::lock_guard lock(pendingMutex_);
  auto found = pending_.find(idKey);
  bool cancelled = found->second.cancelled;
  if (progress) std::erase(found->second.progress, *progress);
  if (--found->second.count == 0) pending_.erase(found);
  return !cancelled;
}

Result<UserAnswer> Connection::elicit(const std::string& idKey, bool formMode,
                                      const std::string& message) {
  ClientRequests::Sent sent;
  {
    // Checked and opened under the lock that a cancel takes first, so that a cancel either
    // comes before (and nothing is asked) or finds the request to abandon.
    std::lock_guard lock(pendingMutex_);
    if (auto found = pending_.find(idKey); found != pending_.end() && found->second.cancelled)
      return fail("the call was cancelled");
    sent = clientRequests_.open(idKey);
  }
  // Answered already: the connection has ended, and nobody is there to ask.
  if (sent.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    return std::unexpected(sent.answer.get().error());
  }
  Reply params = Reply::object();
  if (formMode) params["mode"] = "form";
  params["message"] = message;
  // No property: the form is a plain yes or no on the message.
  params["requestedSchema"] = Reply{{"type", "object"}, {"properties", Reply::object()}};
  write(Reply{{"jsonrpc", "2.0"},
              {"id", sent.id},
              {"method", "elicitation/create"},
              {"params", std::move(params)}});
  if (writeFailed_) clientRequests_.abandonOne(sent.id, "couldn't write to the client");

  ClientRequests::Answer answer = sent.answer.get();
  if (!answer) return std::unexpected(answer.error());
  const Message* action = answer->is_object() ? member(*answer, "action") : nullptr;
  if (action && *action == "accept") return UserAnswer::accepted;
  if (action && *action == "decline") return UserAnswer::declined;
  if (action && *action == "cancel") return UserAnswer::cancelled;
  return fail("the client answered without an action of accept, decline or cancel");
}

void Connection::write(const nlohmann::ordered_json& message) {
  // Text a tool passes on may hold bytes that are not UTF-8; they become U+FFFD rather than
  // an exception, and every line break inside a string is escaped, so a message is one line.
  std::string line = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  line += '\n';
  std::lock_guard lock(writeMutex_);
  if (writeFailed_) return;
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
  if (!out_) writeFailed_ = true;
}

}  // namespace odx::mcp
