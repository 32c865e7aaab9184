#include "commands/domains/dns_wait.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "commands/clock_wait.h"
#include "platform/terminal.h"
#include "support/duration.h"
#include "support/strings.h"
#include "textout/terminal_safe.h"

namespace odx::commands {

namespace {

using TimePoint = httpapi::Clock::TimePoint;

// The line of progress on a terminal's standard error, cut to the terminal's width so that
// rewriting it in place never leaves a wrapped piece behind. Nothing at all without a terminal.
class ProgressLine {
 public:
  explicit ProgressLine(const IO& io) : io_(io) {
    if (io.errTerminalFd >= 0) eraser_.emplace(io.errTerminalFd);
  }
  ~ProgressLine() { erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void show(std::string_view text) {
    if (!eraser_) return;
    // The last column stays free: a line that fills it wraps on some terminals.
    const size_t width =
        static_cast<size_t>(platform::terminalColumns(io_.errTerminalFd).value_or(80));
    io_.err << platform::kEraseLine << textout::terminalSafeShortened(text, width - 1)
            << std::flush;
    shown_ = true;
  }

  void erase() {
    if (!shown_) return;
    io_.err << platform::kEraseLine << std::flush;
    shown_ = false;
  }

 private:
  const IO& io_;
  std::optional<platform::ErasedLineOnSignal> eraser_;
  bool shown_ = false;
};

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
  ProgressLine progress(world.io);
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
