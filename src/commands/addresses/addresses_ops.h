// The alias operations that other groups and the assistant server share: addresses and
// destinations, finding, creating and changing an alias, and the pause modes. Each takes what
// it needs (a session, the user's words), returns the answer or an error, and prints nothing.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commands/common.h"
#include "httpapi/records.h"
#include "httpapi/session.h"
#include "support/error.h"

namespace odx::commands {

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

// "/domains/<domain>/aliases": the list of a domain's aliases.
std::string aliasesPath(std::string_view domain);

// The API path of the alias ("/domains/<domain>/aliases/<id>"): the first alias listed whose
// name equals the address's name under Unicode simple case folding. Fails with
// "%s isn't an alias on %s." when none does.
Result<std::string> aliasPath(const httpapi::Session& session, std::string_view address);

// POSTs a new alias; "important_only" is sent only when importantOnly is set. Returns the
// service's answer as it came.
Result<std::string> createAlias(const httpapi::Session& session, std::string_view address,
                                const std::vector<std::string>& destinations, bool importantOnly);

// What a pause mode does: the PausedHandling value the service stores, the words of the STATE
// column, the sentence printed after pausing, and what becomes of the email sent to the alias
// until it is resumed, as the assistant's question to the user says it.
struct PauseMode {
  std::string_view handling;
  std::string_view row;
  std::string_view outcome;
  std::string_view meanwhile;
};

// Mode word → what it does, in the order the help names them.
inline constexpr std::array<std::pair<std::string_view, PauseMode>, 3> pauseModes{{
    {"return",
     {"bounce", "returning email", "We return email sent to it.", "returned to its senders"}},
    {"hold",
     {"defer", "holding email", "Senders' mail servers keep their email and try again later.",
      "held by its senders' servers, which retry for 1 to 5 days,"}},
    {"discard", {"drop", "discarding email", "We discard email sent to it.", "discarded"}},
}};

// The mode for a word, compared exactly; null when the table doesn't hold it.
const PauseMode* findPauseMode(std::string_view word);

// A partial change of an alias: only the keys present are sent ("destinations",
// "important_only", "reply_from_alias", "enabled", "paused_handling").
using AliasChanges = std::map<std::string, nlohmann::json>;

// An edit of an alias as it is asked for: each part only when given, whatever its value, so
// that important-only given as false switches the option off, and an empty list of
// destinations is one.
struct AliasEdit {
  std::optional<std::vector<std::string>> destinations;
  std::optional<bool> importantOnly;
  std::optional<bool> replyFromAlias;
};

// The changes the edit asks for: "destinations" (parseDestinations of them), "important_only"
// and "reply_from_alias". An edit that asks for none fails with "Nothing to change." and what
// the reader can give: the command's flags, or the tool's arguments.
Result<AliasChanges> editChanges(const AliasEdit& edit, Reader reader);

// What is asked of the user once the alias is found and before it changes, such as a typed
// confirmation; its failure stops the change. So nobody is asked about an alias that isn't
// there, and nothing changes without the user's yes.
using Confirmation = std::function<Result<>()>;

// Finds the alias, asks the confirmation when there is one, then PUTs the changes to it.
// Returns the service's answer as it came.
Result<std::string> writeAliasChanges(const httpapi::Session& session, std::string_view address,
                                      const AliasChanges& changes,
                                      const Confirmation& confirmation = nullptr);

// Finds the alias, asks the confirmation, then DELETEs it; the service's answer is not kept.
Result<> destroyAlias(const httpapi::Session& session, std::string_view address,
                      const Confirmation& confirmation);

// "enabled" false and the mode's "paused_handling"; an unknown mode fails with
// "The pause mode is return, hold or discard, not %q."
Result<AliasChanges> pauseChanges(std::string_view mode);

}  // namespace odx::commands
