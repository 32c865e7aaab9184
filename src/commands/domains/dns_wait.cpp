#include "commands/domains/dns_wait.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "commands/clock_wait.h"
#include "commands/status_line.h"
#include "support/duration.h"
#include "support/strings.h"

namespace odx::commands {

namespace {

using TimePoint = httpapi::Clock::TimePoint;

// Whole seconds, as the line of progress counts them.
std::string elapsedText(httpapi::Clock::Duration elapsed) {
  return formatDuration(std::chrono::floor<std::chrono::seconds>(elapsed));
}

}  // namespace

bool dnsInPlace(const httpapi::DNSCheck& check) {
  return check.LookupError.empty() && check.ReceivingReady &&
         std::none_of(check.Records.begin(), check.Records.end(),
                      [](const auto& record) { return dnsRecordResult(record) == "missing"; });
}

std::string dnsShortfall(const httpapi::DNSCheck& check) {
  if (!check.LookupError.empty()) return "the DNS lookup didn't finish";
  std::vector<std::string> missing;
  for (const httpapi::DNSRecord& record : check.Records) {
    if (dnsRecordResult(record) == "missing") {
      missing.push_back(fmt::format("{} {}", record.Type, record.Host));
    }
  }
  if (missing.empty()) return "forwarding isn't active yet";
  return "still missing " + join(missing, ", ");
}

Result<WaitedDNS> waitForDNS(const World& world, const httpapi::Session& session,
                             std::string_view domain, std::chrono::nanoseconds timeout) {
  httpapi::Clock& clock = *world.clock;
  const TimePoint start = clock.now();
  const TimePoint deadline = start + std::chrono::duration_cast<httpapi::Clock::Duration>(timeout);
  const bool ticking = world.io.errTerminalFd >= 0;
  StatusLine progress(world.io);
  httpapi::Clock::Duration pause = firstDNSPause;
  for (;;) {
    auto checked = checkDNS(session, domain);
    if (!checked) return std::unexpected(checked.error());
    const bool inPlace = dnsInPlace(checked->check);
    TimePoint now = clock.now();
    if (inPlace || now >= deadline) return WaitedDNS{std::move(*checked), inPlace};

    const TimePoint next = std::min(now + pause, deadline);
    const std::string shortfall = dnsShortfall(checked->check);
    // On a terminal the time waited counts up each second; elsewhere nobody sees it.
    while (now < next) {
      progress.show(fmt::format("Waited {}, {}", elapsedText(now - start), shortfall));
      const TimePoint tick = ticking ? now + std::chrono::seconds(1) : next;
      waitUntil(clock, std::min(tick, next), std::make_shared<Waitable>());
      now = clock.now();
    }
    pause = std::min<httpapi::Clock::Duration>(pause * 2, longestDNSPause);
  }
}

}  // namespace odx::commands
