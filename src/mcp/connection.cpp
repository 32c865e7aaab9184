#include "mcp/connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <utility>

#include "mcp/schema.h"
#include "support/sha256.h"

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
// Of 2026-07-28: a request names a protocol version the server does not speak that way.
constexpr int kUnsupportedProtocolVersion = -32022;

// The keys of a request's _meta that carry its protocol version and its client's capabilities;
// every key of that prefix is the protocol's own.
constexpr std::string_view kModernMetaPrefix = "io.modelcontextprotocol/";
constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";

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
bool canElicitForms(const Message* capabilities) {
  if (!capabilities || !capabilities->is_object()) return false;
  const Message* elicitation = member(*capabilities, "elicitation");
  if (!elicitation || !elicitation->is_object()) return false;
  return elicitation->contains("form") || !elicitation->contains("url");
}

// Whether a request's params carry the protocol's own keys in _meta, as every request of
// 2026-07-28 does: any key of its prefix, or, in a session begun with initialize, whose own
// revisions and extensions have keys of that prefix too, the one that names the version.
bool carriesModernMeta(const Message* params, bool inSession) {
  if (!params || !params->is_object()) return false;
  const Message* meta = member(*params, "_meta");
  if (!meta || !meta->is_object()) return false;
  if (inSession) return meta->contains(kVersionKey);
  return std::any_of(meta->items().begin(), meta->items().end(),
                     [](const auto& entry) { return entry.key().starts_with(kModernMetaPrefix); });
}

// Every protocol version served, newest first: those a request names in its _meta, then those
// of a session begun with initialize.
Reply allVersions() {
  Reply versions = Reply::array();
  for (std::string_view version : kModernProtocolVersions) versions.push_back(version);
  for (std::string_view version : kProtocolVersions) versions.push_back(version);
  return versions;
}

// The params of a question put to the user: a form of no field, a plain yes or no on the
// message; with the mode named where the version names it.
Reply elicitationParams(const std::string& message, bool formMode) {
  Reply params = Reply::object();
  if (formMode) params["mode"] = "form";
  params["message"] = message;
  params["requestedSchema"] = Reply{{"type", "object"}, {"properties", Reply::object()}};
  return params;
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

// A call of a session begun with initialize, as its tool sees it: what it may ask of the client,
// through requests of the server's own.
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

// What a call of 2026-07-28 brings back with it: the question a state of ours was given for,
// and the client's answer to it, if any.
struct GivenAnswer {
  Sha256Digest question;
  Message response;
};

// A call of 2026-07-28, as its tool sees it: the server sends no request of its own, so a
// question goes back in the call's reply, and its answer comes with the call made again.
class Connection::ModernCall : public ToolCall {
 public:
  ModernCall(const Message& arguments, bool canElicit, std::optional<GivenAnswer> answer,
             const std::string* sealingError)
      : arguments_(arguments),
        canElicit_(canElicit),
        answer_(std::move(answer)),
        sealingError_(sealingError) {}

  const Message& arguments() const override { return arguments_; }

  // A call that brings an answer back has asked already, whatever its request declares now.
  bool canAskUser() const override { return canElicit_ || answer_.has_value(); }

  Result<UserAnswer> askUser(const std::string& message) override {
    if (answer_) {
      GivenAnswer given = std::move(*answer_);
      answer_.reset();
      if (!sameDigest(sha256(message), given.question))
        return fail("the question now is not the one the user answered");
      const Message* action =
          given.response.is_object() ? member(given.response, "action") : nullptr;
      if (action && *action == "accept") return UserAnswer::accepted;
      if (action && *action == "decline") return UserAnswer::declined;
      if (action && *action == "cancel") return UserAnswer::cancelled;
      // No answer to the question, or none that says what the user did: it is asked again.
    }
    if (!canElicit_) return fail("the client cannot put a form to the user");
    if (sealingError_) return fail(*sealingError_);
    question_ = message;
    return fail("the question goes to the client with the call's reply");
  }

  bool awaitsAnswer() const override { return question_.has_value(); }

  const std::optional<std::string>& question() const { return question_; }

 private:
  const Message& arguments_;
  const bool canElicit_;
  std::optional<GivenAnswer> answer_;
  // Why no question can be sealed, or null when one can.
  const std::string* sealingError_;
  std::optional<std::string> question_;
};

Connection::Connection(const Catalog& catalog, std::ostream& out, const ServeOptions& options)
    : catalog_(catalog),
      options_(options),
      out_(out),
      progress_(options.progressInterval,
                [this](const Reply& notification) { write(notification); }),
      pool_(options.maxConcurrentCalls, options.maxWaitingCalls) {
  Sha256Digest key;
  Result<> drawn = options.random ? options.random(key) : Result<>(fail("no random source"));
  if (drawn) {
    auto now = options.now ? options.now : [] { return std::chrono::steady_clock::now(); };
    states_.emplace(key, std::move(now), options.answerTime);
  } else {
    statesError_ = "couldn't draw the key that seals the question: " + drawn.error().text();
  }
}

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
    std::string spoken = version_      ? *version_
                         : modernSeen_ ? std::string(kModernProtocolVersions[0])
                                       : std::string();
    write(failure(std::nullopt, kInvalidRequest,
                  !spoken.empty() ? "Invalid Request: protocol version " + spoken +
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
  if (name != "initialize" &&
      (carriesModernMeta(params, version_.has_value()) || (modernSeen_ && !version_))) {
    if (version_) {
      deliver(failure(id, kInvalidRequest,
                      "Invalid Request: this connection holds a session of protocol version " +
                          *version_ +
                          ", begun with initialize; a request that names its version in _meta "
                          "needs a connection without one"));
      return;
    }
    modernSeen_ = true;
    dispatchModern(*id, idField->dump(), name, params, deliver);
    return;
  }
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
    deliver(listTools(*id, params, false));
  } else {
    callTool(*id, idField->dump(), params, std::move(deliver), nullptr);
  }
}

void Connection::dispatchModern(const Reply& id, const std::string& idKey,
                                const std::string& method, Message* params,
                                const Deliver& deliver) {
  const Message* meta = params && params->is_object() ? member(*params, "_meta") : nullptr;
  const Message* version = meta && meta->is_object() ? member(*meta, kVersionKey) : nullptr;
  const Message* capabilities =
      meta && meta->is_object() ? member(*meta, kCapabilitiesKey) : nullptr;
  if (!version || !version->is_string() || !capabilities || !capabilities->is_object()) {
    deliver(failure(id, kInvalidParams,
                    "Invalid params: a request of protocol version " +
                        std::string(kModernProtocolVersions[0]) + " carries \"_meta\" with \"" +
                        std::string(kVersionKey) + "\" (a string) and \"" +
                        std::string(kCapabilitiesKey) + "\" (an object)"));
    return;
  }
  const auto& requested = version->get_ref<const std::string&>();
  if (std::find(std::begin(kModernProtocolVersions), std::end(kModernProtocolVersions),
                requested) == std::end(kModernProtocolVersions)) {
    Reply error = failure(id, kUnsupportedProtocolVersion, "Unsupported protocol version");
    error["error"]["data"] = Reply{{"supported", allVersions()}, {"requested", requested}};
    deliver(std::move(error));
    return;
  }
  if (method == "server/discover") {
    deliver(discover(id));
  } else if (method == "tools/list") {
    deliver(listTools(id, params, true));
  } else if (method == "tools/call") {
    ModernRequest request{*capabilities};
    callTool(id, idKey, params, deliver, &request);
  } else {
    // Those the version removed (ping, logging/setLevel) among them.
    deliver(failure(id, kMethodNotFound, "Method not found: " + method));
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

  clientCanElicit_ =
      *version_ >= kElicitationVersion && canElicitForms(member(*params, "capabilities"));
  if (catalog_.handshakes) catalog_.handshakes(clientCanElicit_);

  Reply result{{"protocolVersion", *version_},
               {"capabilities", {{"tools", {{"listChanged", false}}}}},
               {"serverInfo", {{"name", catalog_.info.name}, {"version", catalog_.info.version}}}};
  if (!catalog_.info.instructions.empty()) result["instructions"] = catalog_.info.instructions;
  return success(id, std::move(result));
}

Connection::Reply Connection::discover(const Reply& id) const {
  Reply fields{{"supportedVersions", allVersions()},
               {"capabilities", {{"tools", {{"listChanged", false}}}}}};
  if (!catalog_.info.instructions.empty()) fields["instructions"] = catalog_.info.instructions;
  // The instructions may name the user's own addresses, so no cache is to share them.
  fields["ttlMs"] = kListTtlMs;
  fields["cacheScope"] = "private";
  return success(id, modernResult("complete", std::move(fields)));
}

Connection::Reply Connection::listTools(const Reply& id, const Message* params, bool modern) const {
  if (params && !params->is_object())
    return failure(id, kInvalidParams, "Invalid params: \"params\" must be an object");
  // Every tool fits on the first page, so no cursor of ours exists to continue from.
  if (const Message* cursor = params ? member(*params, "cursor") : nullptr;
      cursor && !cursor->is_null())
    return failure(id, kInvalidParams, "Invalid params: unknown cursor");
  Reply tools = Reply::array();
  for (const auto& tool : catalog_.tools) tools.push_back(toolListing(tool));
  if (!modern) return success(id, Reply{{"tools", std::move(tools)}});
  // The tools served follow from the user's flags: the list is the user's own.
  return success(id, modernResult("complete", Reply{{"tools", std::move(tools)},
                                                    {"ttlMs", kListTtlMs},
                                                    {"cacheScope", "private"}}));
}

void Connection::callTool(const Reply& id, const std::string& idKey, Message* params,
                          Deliver deliver, const ModernRequest* modern) {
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
  // A call made again with the user's answer: the state must be one of ours, for this very
  // call, in time and unused, or nothing is done.
  std::optional<GivenAnswer> answer;
  if (modern) {
    const Message* responses = member(*params, "inputResponses");
    const Message* state = member(*params, "requestState");
    if (responses && !responses->is_object()) {
      deliver(failure(id, kInvalidParams, "Invalid params: \"inputResponses\" must be an object"));
      return;
    }
    if (state && !state->is_string()) {
      deliver(failure(id, kInvalidParams, "Invalid params: \"requestState\" must be a string"));
      return;
    }
    if (responses && !state) {
      deliver(toolReply(id,
                        {"The inputResponses came without the requestState they answer, so "
                         "nothing was done. Call the tool again without them to ask the user.",
                         true},
                        true));
      return;
    }
    if (state) {
      auto question =
          states_ ? states_->redeem(state->get_ref<const std::string&>(), tool->name, arguments)
                  : fail(statesError_);
      if (!question) {
        deliver(toolReply(id, {question.error().text(), true}, true));
        return;
      }
      const Message* response = responses ? member(*responses, kQuestionKey) : nullptr;
      answer = GivenAnswer{*question, response ? *response : Message()};
    }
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
  bool canElicit = modern ? canElicitForms(&modern->capabilities) : clientCanElicit_;
  bool formMode = modern || *version_ >= kElicitationModeVersion;
  // Shared, so that a call turned away still has its reply delivered.
  auto delivery = std::make_shared<Deliver>(std::move(deliver));
  bool queued = pool_.trySubmit([this, tool, arguments = std::move(arguments), id, idKey, progress,
                                 canElicit, formMode, answer = std::move(answer),
                                 modern = modern != nullptr, delivery]() mutable {
    Reply reply;
    if (modern) {
      ModernCall call(arguments, canElicit, std::move(answer), states_ ? nullptr : &statesError_);
      reply = runTool(*tool, arguments, id, call, true);
      if (call.question()) reply = inputRequired(id, *tool, arguments, *call.question());
    } else {
      RunningCall call(*this, arguments, idKey, canElicit, formMode);
      reply = runTool(*tool, arguments, id, call, false);
    }
    bool wanted = finishCall(idKey, progress);
    (*delivery)(wanted ? std::optional<Reply>(std::move(reply)) : std::nullopt);
  });
  if (!queued) {
    // Refused at once, so that reading goes on: answers, cancels and the end of input among it.
    finishCall(idKey, progress);
    (*delivery)(
        toolReply(id,
                  {fmt::format("The server is running {} calls and {} more wait their turn, so "
                               "this call was refused without being run. Make it again once "
                               "some have been answered.",
                               options_.maxConcurrentCalls, options_.maxWaitingCalls),
                   true},
                  modern != nullptr));
  }
}

Connection::Reply Connection::runTool(const Tool& tool, const Message& arguments, const Reply& id,
                                      ToolCall& call, bool modern) const {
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
  return toolReply(id, std::move(result), modern);
}

Connection::Reply Connection::toolReply(const Reply& id, ToolResult result, bool modern) const {
  Reply content = Reply::array({Reply{{"type", "text"}, {"text", std::move(result.text)}}});
  Reply fields{{"content", std::move(content)}, {"isError", result.isError}};
  return success(id, modern ? modernResult("complete", std::move(fields)) : std::move(fields));
}

Connection::Reply Connection::modernResult(std::string_view resultType, Reply fields) const {
  Reply result{{"resultType", resultType}};
  for (auto& [key, value] : fields.items()) result[key] = std::move(value);
  result["_meta"] = Reply{{"io.modelcontextprotocol/serverInfo",
                           {{"name", catalog_.info.name}, {"version", catalog_.info.version}}}};
  return result;
}

Connection::Reply Connection::inputRequired(const Reply& id, const Tool& tool,
                                            const Message& arguments, const std::string& question) {
  Reply request{{"method", "elicitation/create"}, {"params", elicitationParams(question, true)}};
  Reply fields{{"inputRequests", Reply{{kQuestionKey, std::move(request)}}},
               {"requestState", states_->issue(tool.name, arguments, question)}};
  return success(id, modernResult("input_required", std::move(fields)));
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
  write(Reply{{"jsonrpc", "2.0"},
              {"id", sent.id},
              {"method", "elicitation/create"},
              {"params", elicitationParams(message, formMode)}});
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
