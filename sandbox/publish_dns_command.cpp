/*
 * Checks the arguments of publish-dns, posts the request to the sandbox and words the answer as
 * one line. The work has two stages: the command's run function only validates and fills the
 * caller's optional request, and publishDNS, or runPublishDNS around it, sends that request
 * afterwards. The flag parser writes into a shared PublishDNSFlags that the run function reads, so
 * checking has to follow parsing. The first check that fails ends the run with its error and
 * leaves the caller's request as it was.
 */
#include "sandbox/publish_dns_command.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "sandbox/dns.h"
#include "sandbox/validate.h"
#include "support/duration.h"
#include "support/quote.h"
#include "support/strings.h"

namespace odx::sandbox {

namespace {

constexpr std::string_view kSeePublishHelp = "Run ondrix-sandbox publish-dns --help for more.";

struct PublishDNSFlags {
  TargetFlags target;
  // One element for each use of --records; an element may itself be a list with commas, which
  // parseRecordKinds splits.
  std::vector<std::string> records;
  std::string delay;
};

// "--delay 20s": a length of time in whole seconds, within what the sandbox takes.
Result<std::chrono::seconds> parseDelay(std::string_view text) {
  const std::optional<std::chrono::nanoseconds> length = parseDuration(text);
  // The remainder refuses parts of a second: a length of 1.5 seconds leaves 500 ms over and fails,
  // while 2 minutes leaves nothing and becomes 120. The empty optional is tested first because the
  // other two tests dereference it.
  if (!length || *length % std::chrono::seconds(1) != std::chrono::nanoseconds(0) ||
      *length > std::chrono::seconds(kMaxPublishDelaySeconds)) {
    return fail(
        fmt::format("--delay takes a whole number of seconds up to {}, such as 20s or 2m, not {}.",
                    formatDuration(std::chrono::seconds(kMaxPublishDelaySeconds)), quote(text)));
  }
  return std::chrono::duration_cast<std::chrono::seconds>(*length);
}

// Checks the domain, the records, the delay and the target in that order, so of several mistakes
// only the first is reported. args.at(0) relies on the command's exactArgs(1).
Result<PublishDNSRequest> checkPublishDNS(const cli::Command& cmd, const cli::Args& args,
                                          const PublishDNSFlags& flags,
                                          const Environment& environment) {
  PublishDNSRequest request;
  // The domain goes into the path as it is, so it must be a plain domain name.
  request.domain = args.at(0);
  if (domainNameProblem(request.domain)) {
    return fail(
        fmt::format("publish-dns takes one of the sandbox's domains, such as example.net, "
                    "not {}.",
                    quote(request.domain)));
  }
  auto records = parseRecordKinds(flags.records);
  if (!records) return std::unexpected(records.error());
  request.records = std::move(*records);
  // Asks whether the flag was given, not whether its text is empty, so an explicitly empty --delay
  // still goes to parseDelay.
  if (cmd.changed("delay")) {
    auto delay = parseDelay(flags.delay);
    if (!delay) return std::unexpected(delay.error());
    request.delay = *delay;
  }
  auto target = targetOf(cmd, flags.target, environment, kSeePublishHelp);
  if (!target) return std::unexpected(target.error());
  request.sandbox = std::move(*target);
  return request;
}

// "mx", "mx and spf", "mx, spf and dmarc".
std::string inWords(const std::vector<std::string>& names) {
  // Also keeps the empty list away from names.end() - 1 and names.back() below, which need at
  // least one element.
  if (names.size() < 2) return join(names, "");
  const std::vector<std::string> allButLast(names.begin(), names.end() - 1);
  return join(allButLast, ", ") + " and " + names.back();
}

}  // namespace

Result<std::vector<std::string>> parseRecordKinds(const std::vector<std::string>& values) {
  std::vector<std::string> kinds;
  for (const std::string& value : values) {
    // The loop ends by the break, after the piece that has no comma behind it, so that the last
    // piece is checked like the others. An empty value is therefore looked up as an empty name
    // instead of being skipped.
    for (std::string_view rest = value;;) {
      const size_t comma = rest.find(',');
      const std::string_view name = trim(rest.substr(0, comma), blanks);
      if (std::find(kDnsRoles.begin(), kDnsRoles.end(), name) == kDnsRoles.end()) {
        // An empty name would tell the user nothing, so for "mx,,spf" the message quotes the whole
        // value.
        return fail(fmt::format(
            "--records takes mx, spf, dkim_1, dkim_2 or dmarc, separated by commas, not {}.",
            quote(name.empty() ? std::string_view(value) : name)));
      }
      // Repeats are dropped across all values: "mx, spf" followed by "mx" gives mx and spf.
      if (std::find(kinds.begin(), kinds.end(), name) == kinds.end()) kinds.emplace_back(name);
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  return kinds;
}

std::unique_ptr<cli::Command> newPublishDNSCmd(const Environment& environment,
                                               std::optional<PublishDNSRequest>& request) {
  // Shared because the flag parser writes through the raw pointers registered below after this
  // function has returned; the copy held by the run function keeps the flags alive.
  auto flags = std::make_shared<PublishDNSFlags>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "publish-dns <domain>";
  cmd->shortText = "Publish a domain's DNS records in a running sandbox";
  cmd->longText =
      "Plays the domain's DNS provider: marks its records as published in a running sandbox,\n"
      "all five (mx, spf, dkim_1, dkim_2 and dmarc) or those that --records names. Nothing\n"
      "changes until a check runs: ondrix dns DOMAIN then finds them. With --delay, checks find\n"
      "them only that long after, as after a real provider's change has spread, so that\n"
      "ondrix dns DOMAIN --wait shows them arriving.";
  cmd->example =
      "  ondrix-sandbox publish-dns example.net\n"
      "  ondrix-sandbox publish-dns example.net --records mx,spf --delay 20s";
  cmd->args = cli::exactArgs(1);
  auto& f = cmd->flags();
  f.stringArrayVar(&flags->records, "records", '\0',
                   "publish only the records of these `KINDS`, separated by commas: mx, spf,\n"
                   "dkim_1, dkim_2 and dmarc (default: all five)");
  f.stringVar(&flags->delay, "delay", '\0', "",
              "let checks find the records only after this `LENGTH` of time, such as 20s\n"
              "or 2m (default: at once)");
  addTargetFlags(f, flags->target);
  // The environment is copied, but `request` is held by reference and must outlive the command.
  cmd->run = [flags, environment, &request](cli::Command& self, const cli::Args& args) -> Result<> {
    auto checked = checkPublishDNS(self, args, *flags, environment);
    if (!checked) return std::unexpected(checked.error());
    request = std::move(*checked);
    return {};
  };
  return cmd;
}

std::expected<std::string, std::string> publishDNS(const PublishDNSRequest& request) {
  nlohmann::json body = nlohmann::json::object();
  // An empty list is left out of the body, not sent as an empty array.
  if (!request.records.empty()) body["records"] = request.records;
  if (request.delay) body["delay_seconds"] = request.delay->count();
  auto answer = postToSandbox(
      request.sandbox, fmt::format("/sandbox/domains/{}/publish-dns", request.domain), body, 200);
  if (!answer) return std::unexpected(answer.error());
  std::vector<std::string> published;
  // contains comes before operator[], which would insert a missing key.
  if (answer->is_object() && answer->contains("published") && (*answer)["published"].is_array()) {
    for (const nlohmann::json& kind : (*answer)["published"]) {
      if (kind.is_string()) published.push_back(kind.get<std::string>());
    }
  }
  // The line reports what the sandbox says it published, not what was asked for, so an answer
  // without names is an error even though the post succeeded.
  if (published.empty()) return std::unexpected("The sandbox's answer names no record.");
  // A delay of zero is sent to the sandbox but worded as "now", like no delay.
  const std::string when = request.delay && request.delay->count() > 0
                               ? "in " + formatDuration(*request.delay)
                               : std::string("now");
  return fmt::format("Published {} for {}; ondrix dns {} finds {} {}.", inWords(published),
                     request.domain, request.domain, published.size() == 1 ? "it" : "them", when);
}

int runPublishDNS(const PublishDNSRequest& request) {
  auto line = publishDNS(request);
  if (!line) {
    fmt::print(stderr, "Error: {}\n", line.error());
    return 1;
  }
  fmt::print("{}\n", *line);
  return 0;
}

}  // namespace odx::sandbox
