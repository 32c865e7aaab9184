#include "commands/mcp/mcp.h"

#include <fmt/format.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/activity/activity_ops.h"
#include "commands/addresses/addresses_ops.h"
#include "commands/domains/domains_ops.h"
#include "commands/error_text.h"
#include "commands/mcp/confirmations.h"
#include "commands/mcp/guards.h"
#include "commands/scheduled/scheduled_ops.h"
#include "commands/send/send_ops.h"
#include "httpapi/curl_library.h"
#include "jsontext/jsontext.h"
#include "mcp/input_record.h"
#include "support/duration.h"
#include "support/quote.h"
#include "support/strings.h"
#include "support/version.h"

namespace odx::commands {

namespace {

constexpr std::string_view exampleDomain = "example.com";
constexpr std::string_view exampleAlias = "hello@example.com";
constexpr std::string_view exampleSender = "Support <support@example.com>";

// The four lines every server gives, and the line of the guards when some are on.
std::string serverInstructions(const MCPGuards& guards) {
  std::string instructions = fmt::format(
      "These tools run the user's Ondrix account through its API, with the user's own API key.\n"
      "Name an alias by its full address, such as {}; *@{} is the catch-all.\n"
      "A destination is an email address, or an https:// URL that gets each email as a "
      "webhook.\n"
      "Tools that delete, pause, send or cancel change what happens to real email, so confirm "
      "them with the user first.",
      exampleAlias, exampleDomain);
  if (std::string line = guards.instructionsLine(); !line.empty()) instructions += "\n" + line;
  return instructions;
}

// How often a long call that asked for progress reports it. ODX_MCP_PROGRESS_INTERVAL sets
// another interval for tests alone, so that a test of progress need not wait out the ten
// seconds; no help names it. A value that is no length of time from 10ms to 1h stops the
// server at start.
Result<std::chrono::steady_clock::duration> progressIntervalSetting(
    const Environment& environment) {
  const std::string value = environment.get("ODX_MCP_PROGRESS_INTERVAL");
  if (value.empty()) return mcp::ServeOptions{}.progressInterval;
  const auto interval = parseDuration(value);
  if (!interval || *interval < std::chrono::milliseconds(10) || *interval > std::chrono::hours(1)) {
    return fail(fmt::format("ODX_MCP_PROGRESS_INTERVAL is {}, not a length of time from 10ms to 1h",
                            quote(value)));
  }
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(*interval);
}

// The tools served that, with --confirm, act only on the user's yes: those that pause, delete,
// send or cancel, which are the destructive ones.
std::vector<std::string> confirmedTools(const mcp::Server& server) {
  std::vector<std::string> names;
  for (const auto& [name, hints] : server.tools()) {
    if (hints.destructive.value_or(false)) names.push_back(name);
  }
  return names;
}

// "a", "a and b", "a, b and c".
std::string joinNames(const std::vector<std::string>& names) {
  if (names.size() <= 1) return names.empty() ? "" : names[0];
  std::vector<std::string> first(names.begin(), names.end() - 1);
  return join(first, ", ") + " and " + names.back();
}

// What each tool's handler works with.
struct ToolContext {
  SessionOpener open;
  std::shared_ptr<const MCPGuards> guards;
  // The world's: the zone a send time is read in, and the clock the audit trail is stamped by.
  std::shared_ptr<const platform::TimeZone> zone;
  std::function<std::time_t()> wallClock;
};

// A tool's handler, given its input and the call under the guards.
template <class Record>
using GuardedHandler = std::function<mcp::ToolResult(const Record&, GuardedCall&)>;

// Registers a tool whose input is a record, under the guards: a call of a tool that changes
// something is refused while the audit trail cannot be written, and is written to it when the
// call ends. Fails as mcp::Server::addTool does.
template <class Record>
Result<> addTool(mcp::Server& server, const ToolContext& context, std::string name,
                 std::string description, mcp::ToolHints hints, mcp::InputFields<Record> fields,
                 GuardedHandler<Record> handler) {
  bool audited = !hints.readOnly;
  return mcp::addRecordTool<Record>(
      server, name, std::move(description), hints, std::move(fields),
      [guards = context.guards, wallClock = context.wallClock, name, audited,
       handler = std::move(handler)](const Record& input, mcp::ToolCall& call) {
        std::shared_ptr<AuditLog> audit = audited ? guards->auditLog : nullptr;
        if (audit) {
          if (auto usable = audit->usable(); !usable) return failure(usable.error());
        }
        GuardedCall guarded(*guards, call);
        mcp::ToolResult result = handler(input, guarded);
        // A record that cannot be written stops the changes that start after it; those running
        // now go on, and their records are lost with this one (AuditLog::append).
        // A call whose question goes back in its reply has decided nothing: the call made again
        // with the answer is recorded.
        if (audit && !call.awaitsAnswer()) {
          (void)audit->append(
              auditRecord(wallClock(), name, call.arguments(), guarded.decision(), result));
        }
        return result;
      });
}

std::string domainDescription() {
  return fmt::format("the domain, such as {}", exampleDomain);
}

std::string addressDescription() {
  return fmt::format("the alias in full, such as {}", exampleAlias);
}

mcp::InputFields<DomainInput> domainInputFields() {
  return {{"domain", &DomainInput::Domain, true, domainDescription()}};
}

mcp::InputFields<AddressInput> addressInputFields() {
  return {{"address", &AddressInput::Address, true, addressDescription()}};
}

// The hints of a tool that changes something: never open-world here but for sending.
mcp::ToolHints changes(bool idempotent, bool destructive) {
  return {
      .readOnly = false, .idempotent = idempotent, .destructive = destructive, .openWorld = false};
}

Result<> addDomainTools(mcp::Server& server, const ToolContext& context) {
  Result<> added = addTool<OverviewInput>(
      server, context, "overview",
      "List the user's domains, and whether each one forwards and sends email.", readOnly(),
      {{"find", &OverviewInput::Find, false, "only domains whose name contains this text"},
       {"needs_dns", &OverviewInput::NeedsDNS, false, "only domains that don't forward yet"}},
      [open = context.open](const OverviewInput& input, GuardedCall&) {
        return withSession(open, [&](const Session& session) {
          return readList(session, "/domains", domainFilters(input.Find, input.NeedsDNS));
        });
      });
  if (!added) return added;

  return addTool<DomainInput>(
      server, context, "dns",
      "Check a domain's DNS records now and list each record with whether it is in place. The "
      "domain starts forwarding as soon as its forwarding records are found.",
      changes(true, false), domainInputFields(),
      [open = context.open](const DomainInput& input, GuardedCall&) {
        if (auto named = requireNames({{NameKind::domain, input.Domain}}, Reader::assistant);
            !named)
          return failure(named.error());
        return withSession(open, [&](const Session& session) -> Result<std::string> {
          auto checked = checkDNS(session, input.Domain);
          if (!checked) return std::unexpected(checked.error());
          return std::move(checked->raw);
        });
      });
}

Result<> addAliasTools(mcp::Server& server, const ToolContext& context) {
  Result<> added = addTool<AddressesShowInput>(
      server, context, "addresses_show",
      "List a domain's aliases, where each one forwards, and whether it is paused.", readOnly(),
      {{"domain", &AddressesShowInput::Domain, true, domainDescription()},
       {"find", &AddressesShowInput::Find, false, "only aliases whose name contains this text"}},
      [open = context.open](const AddressesShowInput& input, GuardedCall&) {
        if (auto named = requireNames({{NameKind::domain, input.Domain}}, Reader::assistant);
            !named)
          return failure(named.error());
        return withSession(open, [&](const Session& session) {
          return readList(session, aliasesPath(input.Domain), searchFilter(input.Find));
        });
      });
  if (!added) return added;

  added = addTool<AddressesNewInput>(
      server, context, "addresses_new",
      "Create an alias that forwards to one or more destinations.", changes(false, false),
      {{"address", &AddressesNewInput::Address, true, addressDescription()},
       {"destinations", &AddressesNewInput::Destinations, true,
        "where its email goes: email addresses or https:// webhook URLs"},
       {"important_only", &AddressesNewInput::ImportantOnly, false,
        "keep only important email, dropping newsletters and promotions"}},
      [open = context.open](const AddressesNewInput& input, GuardedCall& call) {
        return withSession(open, [&](const Session& session) -> Result<std::string> {
          auto destinations = input.Destinations.value_or(std::vector<std::string>{});
          if (auto allowed = call.checkDestinations(parseDestinations(destinations)); !allowed)
            return std::unexpected(allowed.error());
          return createAlias(session, input.Address, destinations, input.ImportantOnly);
        });
      });
  if (!added) return added;

  added = addTool<AddressesEditInput>(
      server, context, "addresses_edit",
      "Change an alias's destinations or options. Only the arguments given change.",
      changes(true, false),
      {{"address", &AddressesEditInput::Address, true, addressDescription()},
       {"destinations", &AddressesEditInput::Destinations, false,
        "forward to these destinations instead of the current ones"},
       {"important_only", &AddressesEditInput::ImportantOnly, false, "keep only important email"},
       {"reply_from_alias", &AddressesEditInput::ReplyFromAlias, false,
        "let replies go out from this alias (plans with sending)"}},
      [open = context.open](const AddressesEditInput& input, GuardedCall& call) {
        // Checked before the key is looked up: nothing to change needs no session.
        auto changes = editChanges({.destinations = input.Destinations,
                                    .importantOnly = input.ImportantOnly,
                                    .replyFromAlias = input.ReplyFromAlias},
                                   Reader::assistant);
        if (!changes) return failure(changes.error());
        return withSession(open, [&](const Session& session) -> Result<std::string> {
          if (input.Destinations) {
            if (auto allowed = call.checkDestinations(parseDestinations(*input.Destinations));
                !allowed)
              return std::unexpected(allowed.error());
          }
          return writeAliasChanges(session, input.Address, *changes);
        });
      });
  if (!added) return added;

  added = addTool<AddressesPauseInput>(
      server, context, "addresses_pause",
      "Stop an alias forwarding until it is resumed. Email sent to it meanwhile is returned, "
      "held or discarded.",
      changes(true, true),
      {{"address", &AddressesPauseInput::Address, true, addressDescription()},
       {"mode", &AddressesPauseInput::Mode, false,
        "what happens to email sent to it: return (the sender gets a bounce), hold (the "
        "sender's server retries for 1 to 5 days) or discard; return when not given"}},
      [open = context.open](const AddressesPauseInput& input, GuardedCall& call) {
        std::string mode = input.Mode.empty() ? "return" : input.Mode;
        return withSession(open, [&](const Session& session) -> Result<std::string> {
          auto changes = pauseChanges(mode);
          if (!changes) return std::unexpected(changes.error());
          const PauseMode& paused = *findPauseMode(mode);
          return writeAliasChanges(session, input.Address, *changes, [&] {
            return call.confirm(confirmPauseText(input.Address, paused));
          });
        });
      });
  if (!added) return added;

  added = addTool<AddressInput>(
      server, context, "addresses_resume", "Start a paused alias forwarding again.",
      changes(true, false), addressInputFields(),
      [open = context.open](const AddressInput& input, GuardedCall&) {
        return withSession(open, [&](const Session& session) {
          return writeAliasChanges(session, input.Address, {{"enabled", true}});
        });
      });
  if (!added) return added;

  return addTool<AddressInput>(
      server, context, "addresses_destroy", "Delete an alias. Its email stops forwarding at once.",
      changes(true, true), addressInputFields(),
      [open = context.open](const AddressInput& input, GuardedCall& call) {
        return withSession(open, [&](const Session& session) -> Result<std::string> {
          auto deleted = destroyAlias(session, input.Address, [&] {
            return call.confirm(confirmDestroyText(input.Address));
          });
          if (!deleted) return std::unexpected(deleted.error());
          // The address as the assistant gave it, whatever the letter case of the alias found.
          nlohmann::json address = input.Address;
          return "{\"deleted\":" +
                 address.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
        });
      });
}

Result<> addActivityTool(mcp::Server& server, const ToolContext& context) {
  return addTool<ActivityInput>(
      server, context, "activity",
      "List the latest email to and from a domain, newest first, or show one email in full with "
      "its log_id: every delivery event and what the sender checks found.",
      readOnly(),
      {{"domain", &ActivityInput::Domain, true, domainDescription()},
       {"log_id", &ActivityInput::LogID, false,
        "show this one email in full: its delivery events and sender checks"},
       {"find", &ActivityInput::Find, false,
        "only email whose addresses or subject contain this text"},
       {"last", &ActivityInput::Last, false,
        fmt::format("how many of the latest emails to list, up to 250; {} when not given",
                    defaultLogEntries)}},
      [open = context.open](const ActivityInput& input, GuardedCall&) {
        // An empty log_id is one not given: the latest are listed.
        if (auto named = requireNames({{NameKind::domain, input.Domain}}, Reader::assistant);
            !named)
          return failure(named.error());
        return withSession(open, [&](const Session& session) {
          if (!input.LogID.empty()) return session.Read(logEntryPath(input.Domain, input.LogID));
          // The limit goes to the service as given, which answers one it doesn't take.
          int64_t last = input.Last == 0 ? defaultLogEntries : input.Last;
          return session.Read(latestLogsPath(input.Domain, input.Find, last));
        });
      });
}

Result<> addSendingTools(mcp::Server& server, const ToolContext& context) {
  // The input is the email: every field as given, the bodies as texts; no files are read and
  // nothing is attached.
  Result<> added = addTool<OutgoingEmail>(
      server, context, "send",
      "Send an email from an address on one of the user's domains. Give it a body with text or "
      "html, or a template with data. With send_at, it goes out at that time. Sending is part of "
      "paid plans.",
      {.readOnly = false, .idempotent = false, .destructive = true, .openWorld = true},
      {{"from", &OutgoingEmail::From, true,
        fmt::format("the address to send from, on one of the user's domains, such as {}",
                    exampleSender)},
       {"to", &OutgoingEmail::To, true, "the recipients"},
       {"cc", &OutgoingEmail::Cc, false, "recipients shown in Cc"},
       {"bcc", &OutgoingEmail::Bcc, false, "recipients the headers don't show"},
       {"reply_to", &OutgoingEmail::ReplyTo, false, "where replies go, when not to the sender"},
       {"subject", &OutgoingEmail::Subject, false, "the subject; a template can supply it"},
       {"text", &OutgoingEmail::Text, false, "the plain-text body"},
       {"html", &OutgoingEmail::HTML, false, "the HTML body"},
       {"template", &OutgoingEmail::Template, false,
        "send with this template of the domain instead of a body"},
       {"data", &OutgoingEmail::Data, false, "the values for the template's tags"},
       {"send_at", &OutgoingEmail::SendAt, false,
        "send at this time instead of now, up to 72 hours ahead: 2026-11-04 09:00 in the user's "
        "time zone, or RFC 3339"}},
      [open = context.open, zone = context.zone](const OutgoingEmail& email, GuardedCall& call) {
        return withSession(open, [&](const Session& session) -> Result<std::string> {
          auto request = email.requestBody(*zone);
          if (!request) return std::unexpected(request.error());
          if (auto allowed = call.checkRecipients(request->body); !allowed)
            return std::unexpected(allowed.error());
          if (auto confirmed = call.confirm(confirmSendText(request->body)); !confirmed)
            return std::unexpected(confirmed.error());
          return queueEmail(session, request->domain, std::move(request->body));
        });
      });
  if (!added) return added;

  added = addTool<ScheduledShowInput>(
      server, context, "scheduled_show",
      "List the emails waiting for their send time, soonest first, one item per recipient.",
      readOnly(),
      {{"domain", &ScheduledShowInput::Domain, false,
        fmt::format("only emails from this domain, such as {}", exampleDomain)}},
      [open = context.open](const ScheduledShowInput& input, GuardedCall&) {
        return withSession(open, [&](const Session& session) {
          return readList(session, scheduledSendsPath, scheduledFilter(input.Domain));
        });
      });
  if (!added) return added;

  return addTool<ScheduledCancelInput>(
      server, context, "scheduled_cancel",
      "Stop one recipient's copy of a scheduled email from going out. This can't be undone.",
      changes(true, true),
      {{"log_id", &ScheduledCancelInput::LogID, true,
        "the log id of the recipient whose copy to stop"}},
      [open = context.open](const ScheduledCancelInput& input, GuardedCall& call) {
        if (auto named = requireNames({{NameKind::logID, input.LogID}}, Reader::assistant); !named)
          return failure(named.error());
        return withSession(open, [&](const Session& session) -> Result<std::string> {
          if (auto confirmed = call.confirm(confirmCancelText(input.LogID)); !confirmed)
            return std::unexpected(confirmed.error());
          return cancelScheduled(session, input.LogID);
        });
      });
}

}  // namespace

std::unique_ptr<cli::Command> newMCPCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "mcp";
  cmd->shortText =
      "Let an AI assistant run your domains and aliases, as an MCP server on stdin and stdout";
  cmd->longText =
      "Let an AI assistant run your domains and aliases. The assistant starts this command and "
      "talks to it over\n"
      "stdin and stdout (MCP). Each tool calls the API with your saved key, or ODX_API_KEY when "
      "it is set.\n\n"
      "The assistant can list and check domains, list, create, change, pause, resume and delete "
      "aliases, read the\n"
      "activity log, send or schedule email, and cancel a scheduled email. It asks you before it "
      "deletes, pauses, sends or\n"
      "cancels.";
  cmd->example =
      "  Claude Code:\n"
      "    claude mcp add ondrix -- ondrix mcp\n\n"
      "  Claude Desktop, in claude_desktop_config.json:\n"
      "    {\"mcpServers\": {\"ondrix\": {\"command\": \"/usr/local/bin/ondrix\", \"args\": "
      "[\"mcp\"]}}}";
  cmd->args = cli::noArgs();
  auto opts = std::make_shared<MCPOptions>();
  cmd->flags().boolVar(&opts->readOnly, "read-only", '\0', false, "serve only the tools that read");
  cmd->flags().stringArrayVar(&opts->tools, "tools", '\0',
                              "serve only these tools, `NAMES` separated by commas");
  cmd->flags().stringArrayVar(&opts->excludeTools, "exclude-tools", '\0',
                              "leave out these tools, `NAMES` separated by commas");
  cmd->flags().stringArrayVar(&opts->allowRecipients, "allow-recipients", '\0',
                              "let send reach only addresses that match `PATTERNS`, such as "
                              "ana@example.com,@example.com,@*.example.com");
  cmd->flags().stringArrayVar(&opts->allowDestinations, "allow-destinations", '\0',
                              "let aliases forward only to `PATTERNS`: as for "
                              "--allow-recipients, or https:// URL prefixes");
  cmd->flags().boolVar(&opts->confirm, "confirm", '\0', false,
                       "ask you in the assistant before each pause, delete, send and cancel");
  cmd->flags().stringVar(&opts->auditLog, "audit-log", '\0', "",
                         "append a JSON line to `FILE` for each call that changes something");
  cmd->run = [&world, opts](cli::Command&, const cli::Args&) { return runMCP(world, *opts); };
  return cmd;
}

Result<> runMCP(World& world, const MCPOptions& opts) {
  // Standard error is the assistant's log, even when it is a terminal: no line of the
  // requests' progress goes there.
  world.io.errTerminalFd = -1;
  // Before the server is made, which opens the audit log.
  auto progressInterval = progressIntervalSetting(world.environment);
  if (!progressInterval) return fail(progressInterval.error());
  auto server = newMCPServer(world, opts);
  if (!server) return fail(server.error());
  if (world.io.terminalFd >= 0) {
    world.io.err << "ondrix mcp is a server for an AI assistant, which starts it and talks to it "
                    "on standard input and output (to add it to Claude Code: claude mcp add "
                    "ondrix -- ondrix mcp); it serves until its input ends.\n";
  }
  if (opts.confirm) {
    std::vector<std::string> asking = confirmedTools(*server);
    server->watchHandshakes([&world, asking](bool clientCanAskUser) {
      if (clientCanAskUser || asking.empty()) return;
      world.io.err << fmt::format(
          "ondrix mcp: this client declares no form elicitation, so it cannot show the user the "
          "question that --confirm asks; {} will refuse every call.\n",
          joinNames(asking));
    });
  }
  // A client that goes away closes the pipe the replies go down. The write that finds it closed
  // then fails, and the server ends with that failure as its error line, rather than being
  // killed by the signal a write to a closed pipe raises.
  world.process.ignoreBrokenPipes();
  mcp::ServeOptions options;
  options.progressInterval = *progressInterval;
  options.now = [clock = world.clock] { return clock->now(); };
  return server->serve(world.io.in, world.io.out, options);
}

SessionOpener sessionOpener(const World& world) {
  // The server's calls go on the network: libcurl is loaded now, while the client's handshake
  // is on its way, rather than in the first call. (Should it fail, each call says why.)
  (void)httpapi::LoadCurl();
  return [&world, engine = world.engine ? world.engine : httpapi::newEngine(world.clock)] {
    return openSession(world, engine);
  };
}

Result<mcp::Server> newMCPServer(const World& world, const MCPOptions& opts) {
  auto guards = std::make_shared<MCPGuards>();
  auto recipients = parseAllowlist(opts.allowRecipients, "allow-recipients", false);
  if (!recipients) return fail(recipients.error());
  auto destinations = parseAllowlist(opts.allowDestinations, "allow-destinations", true);
  if (!destinations) return fail(destinations.error());
  guards->recipients = std::move(*recipients);
  guards->destinations = std::move(*destinations);
  guards->confirm = opts.confirm;

  mcp::Server server({"ondrix", std::string(Version), serverInstructions(*guards)});
  ToolContext context{sessionOpener(world), guards, world.zone, world.wallClock};
  for (auto addTools : {addDomainTools, addAliasTools, addActivityTool, addSendingTools}) {
    if (auto added = addTools(server, context); !added) return fail(added.error());
  }

  std::vector<OfferedTool> offered;
  for (const auto& [name, hints] : server.tools()) offered.push_back({name, hints.readOnly});
  auto served = selectTools(opts, offered);
  if (!served) return fail(served.error());
  if (auto some = requireServedTools(*served, opts, offered); !some) return fail(some.error());
  server.keepTools(*served);

  // Opened last, once every other flag has passed, so that a mistake in them leaves no file;
  // no call runs before the server serves, so the tools see it from their first call.
  if (!opts.auditLog.empty()) {
    auto auditLog = AuditLog::open(opts.auditLog);
    if (!auditLog) return fail(auditLog.error());
    guards->auditLog = std::move(*auditLog);
  }
  return server;
}

mcp::ToolResult withSession(const SessionOpener& open, const SessionWork& work) {
  auto session = open();
  if (!session) return failure(session.error());
  auto answer = work(*session);
  if (!answer) return failure(answer.error());
  return success(*answer);
}

Result<std::string> readList(const Session& session, std::string_view path,
                             const httpapi::Query& query) {
  httpapi::Query paged = query;
  paged["limit"] = "250";
  // Each page is compacted while the next is on its way.
  std::string list = "[";
  auto items = session.ReadAll(path, paged, [&](std::span<const std::string> page) -> Result<> {
    for (const std::string& item : page) {
      auto compacted = jsontext::compact(item, true);
      if (!compacted) return fail("failed to format output: " + compacted.error());
      if (list.size() > 1) list += ',';
      list += *compacted;
    }
    return {};
  });
  if (!items) return std::unexpected(items.error());
  return list + "]";
}

mcp::ToolResult success(std::string_view answer) {
  std::ostringstream buffer;
  if (auto printed = printRaw(buffer, answer); !printed) return failure(printed.error());
  // What the assistant would read but the user never sees, such as a direction override or tag
  // characters in a subject, is written as escapes: a JSON reader gets the very same value.
  auto visible = jsontext::escape(trimSpace(buffer.str()), {.hidden = true});
  if (!visible) return failure(Error("failed to format output: " + visible.error()));
  return {std::move(*visible), false};
}

mcp::ToolResult failure(const Error& error) {
  return {describeError(error), true};
}

mcp::ToolHints readOnly() {
  return {.readOnly = true, .idempotent = false, .destructive = std::nullopt, .openWorld = false};
}

}  // namespace odx::commands
