// The addresses group: aliases, named by their full address.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "commands/common.h"
#include "commands/io.h"

namespace odx::commands {

std::unique_ptr<cli::Command> newAddressesCmd(IO& io);

// An alias address split at its last "@".
struct AliasAddress {
  std::string name;    // "*" for the catch-all; may itself hold "@"
  std::string domain;  // as typed: neither trimmed nor folded
};

// Fails with "Write the address in full, such as hello@example.com, not %q." when there is no
// "@", or nothing before or after the last one.
Result<AliasAddress> splitAddress(std::string_view address);

// One destination per text, in order: "webhook" for a text beginning "https://" or "http://"
// (lower case only), "email" otherwise. Nothing is trimmed or rejected.
std::vector<httpapi::Destination> parseDestinations(const std::vector<std::string>& texts);

// The destinations' addresses joined by ", "; empty for none.
std::string describeDestinations(const std::vector<httpapi::Destination>& destinations);

// The destinations as a request body takes them: [{"type": ..., "address": ...}, ...].
nlohmann::json destinationsJSON(const std::vector<httpapi::Destination>& destinations);

// The API path of the alias ("/domains/<domain>/aliases/<id>"): the first alias listed whose
// name equals the address's name under Unicode simple case folding. Fails with
// "%s isn't an alias on %s." when none does.
Result<std::string> aliasPath(const Session& session, std::string_view address);

// POSTs a new alias; "important_only" is sent only when importantOnly is set. Returns the
// service's answer as it came.
Result<std::string> createAlias(const Session& session, std::string_view address,
                                const std::vector<std::string>& destinations, bool importantOnly);

// What a pause mode does: the PausedHandling value the service stores, the words of the STATE
// column, and the sentence printed after pausing.
struct PauseMode {
  std::string_view handling;
  std::string_view row;
  std::string_view outcome;
};

// Mode word → what it does, in the order the help names them.
inline constexpr std::array<std::pair<std::string_view, PauseMode>, 3> pauseModes{{
    {"return", {"bounce", "returning email", "We return email sent to it."}},
    {"hold",
     {"defer", "holding email", "Senders' mail servers keep their email and try again later."}},
    {"discard", {"drop", "discarding email", "We discard email sent to it."}},
}};

// The mode for a word, compared exactly; null when the table doesn't hold it.
const PauseMode* findPauseMode(std::string_view word);

// "forwarding", "paused · <row>" for a known handling, else "paused".
std::string aliasState(const httpapi::Alias& alias);

// "important email only" and "replies from alias", those that apply, joined by ", ".
std::string aliasOptions(const httpapi::Alias& alias);

// A partial change of an alias: only the keys present are sent ("destinations",
// "important_only", "reply_from_alias", "enabled", "paused_handling").
using AliasChanges = std::map<std::string, nlohmann::json>;

// Finds the alias, then PUTs the changes to it. Returns the service's answer as it came.
Result<std::string> writeAliasChanges(const Session& session, std::string_view address,
                                      const AliasChanges& changes);

// "enabled" false and the mode's "paused_handling"; an unknown mode fails with
// "The pause mode is return, hold or discard, not %q."
Result<AliasChanges> pauseChanges(std::string_view mode);

}  // namespace odx::commands
