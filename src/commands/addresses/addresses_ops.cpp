/*
 * Turns an alias as the user writes it into API paths and JSON bodies, and sends them through the
 * session. A new alias needs only the path of its domain's list. A change or deletion first reads
 * that list to find the alias's id, then asks for confirmation, then sends the request, and a
 * failure at one step keeps the later ones from running. The edit and pause helpers make no
 * request: they build the map of changes that the writing function takes. No state is kept between
 * calls.
 */
#include "commands/addresses/addresses_ops.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "commands/common.h"
#include "support/quote.h"
#include "support/strings.h"

namespace odx::commands {

namespace {

constexpr std::string_view exampleAddress = "hello@example.com";

}  // namespace

Result<AliasAddress> splitAddress(std::string_view address) {
  size_t at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) {
    return fail(fmt::format("Write the address in full, such as {}, not {}.", exampleAddress,
                            quote(address)));
  }
  return AliasAddress{std::string(address.substr(0, at)), std::string(address.substr(at + 1))};
}

std::vector<httpapi::Destination> parseDestinations(const std::vector<std::string>& texts) {
  std::vector<httpapi::Destination> destinations;
  destinations.reserve(texts.size());
  for (const std::string& text : texts) {
    bool webhook = text.starts_with("https://") || text.starts_with("http://");
    destinations.push_back({webhook ? "webhook" : "email", text});
  }
  return destinations;
}

std::string describeDestinations(const std::vector<httpapi::Destination>& destinations) {
  std::vector<std::string> addresses;
  addresses.reserve(destinations.size());
  for (const httpapi::Destination& destination : destinations) {
    addresses.push_back(destination.Address);
  }
  return join(addresses, ", ");
}

nlohmann::json destinationsJSON(const std::vector<httpapi::Destination>& destinations) {
  // Starting from an explicit array makes an empty list go out as [], where a default json value
  // would be null.
  nlohmann::json list = nlohmann::json::array();
  for (const httpapi::Destination& destination : destinations) {
    // Each inner pair begins with a string, so nlohmann reads the braces as one object with two
    // keys, not as an array of arrays.
    list.push_back({{"type", destination.Type}, {"address", destination.Address}});
  }
  return list;
}

std::string aliasesPath(std::string_view domain) {
  return domainPath(domain) + "/aliases";
}

Result<std::string> aliasPath(const httpapi::Session& session, std::string_view address) {
  auto split = splitAddress(address);
  if (!split) return std::unexpected(split.error());
  std::string listPath = aliasesPath(split->domain);
  // The search is sent even for "*": the service matches the text, not a pattern.
  auto listing = readListing<httpapi::Alias>(session, listPath, {{"query", split->name}});
  if (!listing) return std::unexpected(listing.error());
  for (const httpapi::Alias& alias : listing->records) {
    // The query only narrows the list: a search for "info" may also bring "info2", so the whole
    // name is compared here.
    if (equalFold(alias.Alias, split->name)) return fmt::format("{}/{}", listPath, alias.ID);
  }
  return fail(fmt::format("{} isn't an alias on {}.", address, split->domain));
}

Result<std::string> createAlias(const httpapi::Session& session, std::string_view address,
                                const std::vector<std::string>& destinations, bool importantOnly) {
  auto split = splitAddress(address);
  if (!split) return std::unexpected(split.error());
  nlohmann::json body = {
      {"alias", split->name},
      {"destinations", destinationsJSON(parseDestinations(destinations))},
  };
  if (importantOnly) body["important_only"] = true;
  return session.Write("POST", aliasesPath(split->domain), body);
}

const PauseMode* findPauseMode(std::string_view word) {
  // The binding must stay a reference: the returned pointer then points into the constexpr table
  // and stays valid, where a copy would be gone after the loop.
  for (const auto& [modeWord, mode] : pauseModes) {
    if (modeWord == word) return &mode;
  }
  return nullptr;
}

Result<AliasChanges> editChanges(const AliasEdit& edit, Reader reader) {
  AliasChanges changes;
  if (edit.destinations) {
    changes["destinations"] = destinationsJSON(parseDestinations(*edit.destinations));
  }
  // This tests whether a value was given, not what it is: false with nothing else given yields
  // {"important_only": false}, which counts as a change.
  if (edit.importantOnly) changes["important_only"] = *edit.importantOnly;
  if (edit.replyFromAlias) changes["reply_from_alias"] = *edit.replyFromAlias;
  // An edit without parts ends here, before an empty PUT could be sent.
  if (!changes.empty()) return changes;
  return fail(
      reader == Reader::person
          ? "Nothing to change. Pass a flag, such as --to; see ondrix addresses edit --help."
          : "Nothing to change. Give destinations, important_only or reply_from_alias.");
}

namespace {

// The alias's path once it is found and the user has said yes.
Result<std::string> confirmedAliasPath(const httpapi::Session& session, std::string_view address,
                                       const Confirmation& confirmation) {
  // The lookup comes first, so a mistyped address fails before the user is asked.
  auto path = aliasPath(session, address);
  if (!path) return std::unexpected(path.error());
  // An empty std::function tests false. Calling one would throw, so a caller that passes no
  // confirmation goes straight on.
  if (confirmation) {
    if (auto confirmed = confirmation(); !confirmed) return std::unexpected(confirmed.error());
  }
  return path;
}

}  // namespace

Result<std::string> writeAliasChanges(const httpapi::Session& session, std::string_view address,
                                      const AliasChanges& changes,
                                      const Confirmation& confirmation) {
  auto path = confirmedAliasPath(session, address, confirmation);
  if (!path) return std::unexpected(path.error());
  // The map becomes a JSON object. Parentheses matter here, as braces could wrap it in an array.
  return session.Write("PUT", *path, nlohmann::json(changes));
}

Result<> destroyAlias(const httpapi::Session& session, std::string_view address,
                      const Confirmation& confirmation) {
  // An alias that is already gone fails in this lookup, so no DELETE is sent for it.
  auto path = confirmedAliasPath(session, address, confirmation);
  if (!path) return std::unexpected(path.error());
  if (auto deleted = session.Write("DELETE", *path); !deleted) {
    return std::unexpected(deleted.error());
  }
  return {};
}

Result<AliasChanges> pauseChanges(std::string_view mode) {
  const PauseMode* found = findPauseMode(mode);
  if (found == nullptr) {
    return fail(fmt::format("The pause mode is return, hold or discard, not {}.", quote(mode)));
  }
  // For "hold" this gives {"enabled": false, "paused_handling": "defer"}: the service is sent the
  // handling, not the user's word.
  return AliasChanges{{"enabled", false}, {"paused_handling", std::string(found->handling)}};
}

}  // namespace odx::commands
