// Checking a domain's DNS again and again until its records are in place, for dns --wait: the
// growing pauses between checks and, on a terminal, one line of progress rewritten in place.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "commands/domains/domains_ops.h"
#include "commands/world.h"
#include "httpapi/session.h"
#include "support/error.h"

namespace odx::commands {

// The pause after the first check, and the longest: each pause doubles up to it.
inline constexpr std::chrono::seconds firstDNSPause{5};
inline constexpr std::chrono::seconds longestDNSPause{60};

// Whether the check found every record that forwarding and sending need (a DMARC record is
// only recommended) and forwarding is active.
bool dnsInPlace(const httpapi::DNSCheck& check);

// What keeps the check from being in place, as a phrase: "still missing MX example.com,
// TXT example.com", "the DNS lookup didn't finish" or "forwarding isn't active yet".
std::string dnsShortfall(const httpapi::DNSCheck& check);

// The last check made, and whether the records were in place then.
struct WaitedDNS {
  CheckedDNS last;
  bool inPlace = false;
};

// Checks the domain's DNS at once and then after each pause, by the world's clock, until the
// records are in place or timeout has passed since the first check; a last check is made when
// it runs out. While it waits with standard error on a terminal, one line there shows the time
// waited and what is still missing, and is erased before it returns (or when a signal ends the
// process). A failed check ends the wait with its error.
Result<WaitedDNS> waitForDNS(const World& world, const httpapi::Session& session,
                             std::string_view domain, std::chrono::nanoseconds timeout);

}  // namespace odx::commands
