#include "commands/mcp/guards.h"

#include <fmt/format.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commands/send/send_ops.h"
#include "mail/mailbox.h"
#include "support/quote.h"
#include "support/strings.h"

namespace odx::commands {

namespace {

std::vector<std::string> texts(const std::vector<AllowPattern>& patterns) {
  std::vector<std::string> all;
  for (const AllowPattern& pattern : patterns) all.push_back(pattern.text);
  return all;
}

// The patterns as the flag takes them, or "" for none.
std::string flagValue(const std::vector<AllowPattern>& patterns) {
  return patterns.empty() ? "\"\"" : join(texts(patterns), ",");
}

bool allowedBy(const std::vector<AllowPattern>& patterns, const httpapi::Destination& target) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const AllowPattern& pattern) {
    return target.Type == "webhook" ? allowsURL(pattern, target.Address)
                                    : allowsAddress(pattern, target.Address);
  });
}

// Why no pattern may hold the destination, whatever the patterns are: an email destination that
// is not exactly one plain address (a second address, a comment, a URL in other letters: the
// service may read any of them otherwise than the patterns would), or a webhook whose path
// leads elsewhere. Empty when a pattern may hold it.
std::string_view unmatchable(const httpapi::Destination& destination) {
  if (destination.Type == "webhook") {
    return hasDotSegments(destination.Address)
               ? ": its path has . or .. segments, which lead to another path"
               : "";
  }
  return mail::isPlainAddress(destination.Address) ? "" : ": it is not one plain email address";
}

}  // namespace

std::string MCPGuards::instructionsLine() const {
  std::vector<std::string> parts;
  if (recipients) {
    parts.push_back(recipients->empty() ? "send reaches no recipient"
                                        : "send reaches only recipients matching " +
                                              join(texts(*recipients), ", "));
  }
  if (destinations) {
    parts.push_back(destinations->empty() ? "aliases may forward to no destination"
                                          : "aliases forward only to destinations matching " +
                                                join(texts(*destinations), ", "));
  }
  if (confirm) {
    parts.push_back(
        "the user confirms each pause, delete, send and cancel in a form the client shows");
  }
  if (parts.empty()) return "";
  return "Guards are on: " + join(parts, "; ") +
         ". A call a guard refuses fails the same way again, so tell the user rather than retry.";
}

Result<> GuardedCall::checkRecipients(const nlohmann::json& body) {
  if (!guards_.recipients) return {};
  for (const RecipientList& list : recipientLists(body)) {
    for (const std::string& email : list.emails) {
      if (allowedBy(*guards_.recipients, {.Type = "email", .Address = email})) continue;
      return refuse(
          Error(fmt::format("The recipient {} isn't allowed (--allow-recipients {}), so "
                            "nothing was sent.",
                            quote(email), flagValue(*guards_.recipients))));
    }
  }
  return {};
}

Result<> GuardedCall::checkDestinations(const std::vector<httpapi::Destination>& destinations) {
  if (!guards_.destinations) return {};
  for (const httpapi::Destination& destination : destinations) {
    std::string_view reason = unmatchable(destination);
    if (reason.empty() && allowedBy(*guards_.destinations, destination)) continue;
    return refuse(Error(fmt::format(
        "The destination {} isn't allowed (--allow-destinations {}){}, so nothing was changed.",
        quote(destination.Address), flagValue(*guards_.destinations), reason)));
  }
  return {};
}

Result<> GuardedCall::confirm(const std::string& question) {
  if (!guards_.confirm) return {};
  if (!call_.canAskUser()) {
    return refuse(Error(
        "The user must confirm this (--confirm), which needs a client that can show them a form "
        "(MCP elicitation); this client can't, so nothing was done."));
  }
  auto answer = call_.askUser(question);
  // The question goes back in the call's reply: nothing is decided until the call comes again.
  if (!answer && call_.awaitsAnswer()) return fail(answer.error());
  if (!answer) {
    return refuse(Error(fmt::format("Couldn't ask the user to confirm ({}), so nothing was done.",
                                    answer.error().text())));
  }
  if (*answer != mcp::UserAnswer::accepted) {
    decision_ = Decision::declined;
    return fail("The user declined, so nothing was done.");
  }
  decision_ = Decision::confirmed;
  return {};
}

Result<> GuardedCall::refuse(Error error) {
  decision_ = Decision::refused;
  return fail(std::move(error));
}

}  // namespace odx::commands
