// A deterministic model of a domain's DNS: the records we expect, what a lookup finds now,
// and the check that compares them and updates whether the domain forwards and sends.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/problems.h"
#include "sandbox/state.h"

namespace odx::sandbox {

inline constexpr std::array<std::string_view, 5> kDnsRoles = {"mx", "spf", "dkim_1", "dkim_2",
                                                              "dmarc"};
inline constexpr std::string_view kServiceZone = "sandbox.ondrix.test";
// The longest a publication may be put off, in seconds: a day.
inline constexpr int64_t kMaxPublishDelaySeconds = 86400;

struct ExpectedRecord {
  std::string role;
  std::string type;
  std::string host;
  std::vector<std::string> values;
};

// The records the domain needs, in the order a check lists them. The DKIM targets are named
// after the record domain (whitelabel) when one is set.
std::vector<ExpectedRecord> expectedRecords(const DomainRecord& domain);

// Makes a lookup find exactly the expected values of the named roles: at once, or from
// visibleAt on when it is given (what a lookup finds until then stays as it was).
void publishRecords(DomainRecord& domain, const std::vector<std::string>& roles,
                    std::optional<Clock::time_point> visibleAt = std::nullopt);

// Checks the records as a lookup at the time now finds them, sets the domain's readiness from
// the result, and returns the check as the API writes it (the object under "dns_check").
Json checkDNS(DomainRecord& domain, Clock::time_point now);

}  // namespace odx::sandbox
