// Checks of the names and addresses clients send. Each gives the field error's detail, or
// nothing when the value is good.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sandbox/problems.h"
#include "sandbox/state.h"

namespace odx::sandbox {

// Letters, digits, hyphens and dots; at least one dot; labels of 1 to 63 characters that
// neither begin nor end with a hyphen; at most 253 characters in all.
std::optional<std::string> domainNameProblem(std::string_view name);

// A plain address: a local part and a domain around one "@", without blanks or controls.
std::optional<std::string> emailProblem(std::string_view address);

// An http:// or https:// URL with a host.
std::optional<std::string> webhookProblem(std::string_view url);

// The host of a URL with its port, as they stand between "://" and the path, query or
// fragment, without a user's part before "@".
std::string_view urlHostAndPort(std::string_view url);

// The part of an alias before "@": "*" or a name that may hold "*" wildcards.
std::optional<std::string> aliasNameProblem(std::string_view name);

// Reads a "destinations" list, as aliases and forwarding rules take it: at least one, each an
// object with "type" "email" and an email address, or "webhook" and an http(s) URL. Each fault
// is added to fields ("destinations", "destinations[1].address", ...); nothing is returned then.
std::optional<std::vector<Destination>> readDestinations(Fields& fields,
                                                         const nlohmann::json& list);

}  // namespace odx::sandbox
