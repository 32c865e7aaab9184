// Checking a domain's DNS again and again until its records are in place, for dns --wait: the
// growing pauses between checks, a deadline that no check runs past, and the progress it
// shows: on a terminal one line rewritten in place, elsewhere a line now and then.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "commands/domains/dns_report.h"
#include "commands/domains/domains_ops.h"
#include "commands/world.h"
#include "httpapi/session.h"
#include "support/error.h"

namespace odx::commands {

// The pause after the first check, and the longest: each pause doubles up to it.
inline constexpr std::chrono::seconds firstDNSPause{5};
inline constexpr std::chrono::seconds longestDNSPause{60};

// Off a terminal, a line of progress at least this often, so that a log shows the wait alive.
inline constexpr std::chrono::minutes dnsProgressEvery{1};

// The longest wait: DNS changes spread within two days, and a week's deadline is far from what
// the clock can hold.
inline constexpr std::chrono::hours longestDNSWait{24 * 7};

// What dns --wait waits for, from --for: "forwarding", "sending" or "all". Fails with "--for
// takes forwarding, sending or all, not %q."
Result<DNSPurpose> parseDNSPurpose(std::string_view text);

// How a shortfall names the missing records: by type and host ("MX example.com"), or by their
// names alone ("mx"), which fit a narrow line.
enum class RecordNaming { typeAndHost, name };

// What keeps the check from being in place for the purpose, as a phrase: "still missing MX
// example.com, TXT example.com", "the DNS lookup didn't finish" or "forwarding isn't active
// yet".
std::string dnsShortfall(const httpapi::DNSCheck& check, DNSPurpose purpose,
                         RecordNaming naming = RecordNaming::typeAndHost);

// How a wait ended, unless a failed check ended it at once.
struct WaitedDNS {
  // The last check that answered; none when no check did.
  std::optional<CheckedDNS> last;
  bool inPlace = false;
  // Why the last check made failed, when it failed: the wait went on through it.
  std::optional<Error> lastFailure;
};

// Checks the domain's DNS at once and then after each pause, by the world's clock, until the
// records of the purpose are in place or timeout (at most longestDNSWait) has passed since the
// first check. The timeout is a deadline: each check's request is given only the time that remains
// (and is given up when that runs out), and the last check goes out early enough to answer by then.
// A check that fails through the service's trouble or the network's (a 5xx answer, a refused 429, a
// lost connection) is made again after the pause; any other failure (an answer that says the
// domain or the key is wrong) ends the wait at once with its error. While it waits, standard
// error shows the time waited and what is still missing: on a terminal one line, rewritten each
// second and erased before it returns (or when a signal ends the process); elsewhere a line
// when that changes, and at least once a minute.
Result<WaitedDNS> waitForDNS(const World& world, const httpapi::Session& session,
                             std::string_view domain, std::chrono::nanoseconds timeout,
                             DNSPurpose purpose);

}  // namespace odx::commands
