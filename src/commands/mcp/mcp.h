// `ondrix mcp`: the assistant server. Its tools take input records that the protocol layer has
// checked against schemas made from the records, call the API through the same operations as
// the commands, and hand back the API's own answer as text. No tool prints anything; with
// --confirm, those that pause, delete, send or cancel ask the user through the client first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/common.h"
#include "commands/mcp/options.h"
#include "commands/world.h"
#include "httpapi/session.h"
#include "mcp/server.h"
#include "support/error.h"

namespace odx::commands {

std::unique_ptr<cli::Command> newMCPCmd(World& world);

// Serves one assistant over the world's standard input and output until the input ends, with
// the tools and the guards the options choose.
Result<> runMCP(World& world, const MCPOptions& opts);

// Opens a session with the key in force now, or says why it cannot.
using SessionOpener = std::function<Result<Session>()>;

// Opens sessions in the world, each with the key in force when it is called (a key saved or
// forgotten meanwhile counts), all on one engine of their own so that they share connections.
// The world must outlive the opener.
SessionOpener sessionOpener(const World& world);

// The server with its identity, its instructions and its twelve tools, in the order it lists
// them: of those, the ones the options choose, under the guards they set. Each call opens a
// session of its own with the world's sessionOpener. The world must outlive the server; its
// streams are not used. Fails with the error line of a flag that names no tool or no pattern,
// or of an audit log that cannot be opened.
Result<mcp::Server> newMCPServer(const World& world, const MCPOptions& opts = {});

// A tool's work with a session: the API's answer, or why there is none.
using SessionWork = std::function<Result<std::string>(const Session&)>;

// Opens a session, runs work with it and turns the outcome into a tool result: success of the
// answer, failure of an error (a missing key included).
mcp::ToolResult withSession(const SessionOpener& open, const SessionWork& work);

// Every item of a paged list ("limit" 250 and the query) as one compact JSON array, with <, >
// and & in strings escaped; "[]" for none.
Result<std::string> readList(const Session& session, std::string_view path,
                             const httpapi::Query& query);

// The answer re-indented by two blanks, without white space around it, and with the hidden
// characters in its strings written as \u escapes (jsontext::escape); failure of "failed to
// format output: %w" when it is not one JSON value.
mcp::ToolResult success(std::string_view answer);

// An error result holding describeError of the error.
mcp::ToolResult failure(const Error& error);

// The hints of the tools that only read.
mcp::ToolHints readOnly();

// The tools' input records. An optional property that is absent reads as the empty text,
// false, 0 or nullopt; a list or a table that may be absent or null is a std::optional.

struct OverviewInput {
  std::string Find;
  bool NeedsDNS = false;
};

struct DomainInput {
  std::string Domain;
};

struct AddressesShowInput {
  std::string Domain;
  std::string Find;
};

struct AddressesNewInput {
  std::string Address;
  std::optional<std::vector<std::string>> Destinations;
  bool ImportantOnly = false;
};

struct AddressesEditInput {
  std::string Address;
  std::optional<std::vector<std::string>> Destinations;
  std::optional<bool> ImportantOnly;
  std::optional<bool> ReplyFromAlias;
};

struct AddressesPauseInput {
  std::string Address;
  std::string Mode;
};

struct AddressInput {
  std::string Address;
};

struct ActivityInput {
  std::string Domain;
  std::string LogID;
  std::string Find;
  int64_t Last = 0;
};

// send's input is the email itself, OutgoingEmail (commands/send/send_ops.h): what the send
// command builds from its flags, read here straight from the arguments.

struct ScheduledShowInput {
  std::string Domain;
};

struct ScheduledCancelInput {
  std::string LogID;
};

}  // namespace odx::commands
