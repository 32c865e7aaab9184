/*
 * Turns the deliver command's flags into a checked request, and later posts that request to a
 * running sandbox. The two halves are separate: running the command only fills the caller's
 * optional request, and runDeliver does the sending afterwards. Flag mistakes therefore surface as
 * parse errors before any connection is made. The sending half relies on the checks of the first,
 * above all that the recipient ends in a plain domain name.
 */
#include "sandbox/deliver_command.h"

#include <fmt/format.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "sandbox/validate.h"
#include "support/quote.h"
#include "support/strings.h"

namespace odx::sandbox {

namespace {

constexpr std::string_view kSeeHelp = "Run ondrix-sandbox deliver --help for the flags.";

// "Name: value", as --header takes it.
std::expected<std::pair<std::string, std::string>, std::string> parseHeader(std::string_view text) {
  // The first colon splits, so a value may hold more of them: "X-Time: 10:30" gives the value
  // "10:30".
  size_t colon = text.find(':');
  std::string_view name =
      colon == std::string_view::npos ? "" : trim(text.substr(0, colon), blanks);
  // A text without a colon and one with a blank name both end here, so colon + 1 below is a real
  // position. The value may be empty, as in "X-Test:".
  if (name.empty()) {
    return std::unexpected(
        fmt::format("--header takes \"Name: value\", such as \"List-Id: <news.example.com>\", "
                    "not {}.",
                    quote(text)));
  }
  return std::pair{std::string(name), std::string(trim(text.substr(colon + 1), blanks))};
}

// Where the parser writes the flags' values. An unset flag and an empty one look alike here, so
// the checks ask cmd.changed.
struct DeliverFlags {
  TargetFlags target;
  std::string from;
  std::string to;
  std::string subject;
  std::string text;
  std::vector<std::string> headers;
};

Result<DeliverRequest> checkDeliverFlags(const cli::Command& cmd, const DeliverFlags& flags,
                                         const Environment& environment) {
  DeliverRequest request;
  for (const std::string& text : flags.headers) {
    auto header = parseHeader(text);
    if (!header) return fail(header.error());
    // A repeated name keeps its last value. The map tells case apart, so "List-Id" and "list-id"
    // stay two entries.
    request.headers.insert_or_assign(header->first, header->second);
  }
  // Asks whether the flags were given, not whether they hold text, so an empty subject is allowed.
  if (!cmd.changed("from") || !cmd.changed("to") || !cmd.changed("subject")) {
    return fail(fmt::format("Give --from, --to and --subject. {}", kSeeHelp));
  }
  request.from = flags.from;
  request.to = flags.to;
  request.subject = flags.subject;
  // Left unset without --text, so that deliver omits the key; --text "" sends an empty body text.
  if (cmd.changed("text")) request.text = flags.text;
  // The domain goes into the path as it is, so it must be a plain domain name.
  size_t at = request.to.rfind('@');
  if (at == std::string::npos || domainNameProblem(std::string_view(request.to).substr(at + 1))) {
    return fail(
        fmt::format("--to takes an address on one of the sandbox's domains, such as "
                    "hello@example.com, not {}.",
                    quote(request.to)));
  }
  auto target = targetOf(cmd, flags.target, environment, kSeeHelp);
  if (!target) return std::unexpected(target.error());
  request.sandbox = std::move(*target);
  return request;
}

}  // namespace

std::unique_ptr<cli::Command> newDeliverCmd(const Environment& environment,
                                            std::optional<DeliverRequest>& request) {
  // The parser keeps pointers into these flags after this function returns. The copy of the shared
  // pointer in cmd->run keeps them alive as long as the command.
  auto flags = std::make_shared<DeliverFlags>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "deliver --from ADDRESS --to ADDRESS --subject TEXT";
  cmd->shortText = "Send a test email into a running sandbox";
  cmd->longText =
      "Sends a test email into a running sandbox, as if it came in from outside: it goes where\n"
      "the domain's aliases say, and each place it went gets an entry in the domain's activity\n"
      "log. Prints the log id of each entry, one a line; ondrix activity DOMAIN LOG_ID shows it.";
  cmd->example =
      "  ondrix-sandbox deliver --from ana@mail.example --to hello@example.com --subject Hi";
  cmd->args = cli::noArgs();
  auto& f = cmd->flags();
  f.stringVar(&flags->from, "from", '\0', "", "the sender's `ADDRESS`");
  f.stringVar(&flags->to, "to", '\0', "",
              "the recipient's `ADDRESS`, on one of the sandbox's domains");
  f.stringVar(&flags->subject, "subject", '\0', "", "the subject's `TEXT`");
  f.stringVar(&flags->text, "text", '\0', "", "the body's `TEXT` (default: none)");
  f.stringArrayVar(&flags->headers, "header", '\0',
                   "add the header `\"NAME: VALUE\"`, such as \"List-Id: <news.example.com>\";\n"
                   "repeat for more");
  addTargetFlags(f, flags->target);
  // The environment is copied, but request is held by reference, so the caller's optional must
  // outlive the command.
  cmd->run = [flags, environment, &request](cli::Command& self, const cli::Args&) -> Result<> {
    auto checked = checkDeliverFlags(self, *flags, environment);
    if (!checked) return std::unexpected(checked.error());
    // Reached only when all checks pass; a failed run leaves request as it was.
    request = std::move(*checked);
    return {};
  };
  return cmd;
}

std::expected<std::vector<std::string>, std::string> deliver(const DeliverRequest& request) {
  nlohmann::json body = {{"from", request.from}, {"to", request.to}, {"subject", request.subject}};
  if (request.text) body["text"] = *request.text;
  if (!request.headers.empty()) body["headers"] = request.headers;
  // Takes what follows the last "@", the same part that checkDeliverFlags tested.
  std::string domain = request.to.substr(request.to.rfind('@') + 1);
  auto answer =
      postToSandbox(request.sandbox, fmt::format("/sandbox/domains/{}/deliver", domain), body, 201);
  if (!answer) return std::unexpected(answer.error());
  std::vector<std::string> ids;
  if (answer->is_object() && answer->contains("data") && (*answer)["data"].is_array()) {
    for (const nlohmann::json& entry : (*answer)["data"]) {
      // Entries without a text id are skipped, not treated as errors, as long as one id remains.
      if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) {
        ids.push_back(entry["id"].get<std::string>());
      }
    }
  }
  if (ids.empty()) return std::unexpected("The sandbox's answer names no log entry.");
  return ids;
}

// The ids go to standard output and the error to standard error, so a script can read the ids
// alone.
int runDeliver(const DeliverRequest& request) {
  auto ids = deliver(request);
  if (!ids) {
    fmt::print(stderr, "Error: {}\n", ids.error());
    return 1;
  }
  for (const std::string& id : *ids) fmt::print("{}\n", id);
  return 0;
}

}  // namespace odx::sandbox
