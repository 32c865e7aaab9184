#include "commands/domains/dns_wait.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "commands/clock_wait.h"
#include "commands/status_line.h"
#include "support/duration.h"
#include "support/quote.h"
#include "support/strings.h"
#include "support/utf8.h"
#include "textout/terminal_safe.h"

namespace odx::commands {

namespace {

using TimePoint = httpapi::Clock::TimePoint;
using Duration = httpapi::Clock::Duration;

// A check of the domain's DNS that may take only until the deadline; none when the deadline
// came first. Its request runs in real time, so it is given the real time that the clock says
// remains; when that runs out, the check is given up, and its answer, should it come, is
// dropped.
std::optional<Result<CheckedDNS>> checkDNSBy(const httpapi::Session& session,
                                             std::string_view domain, const httpapi::Clock& clock,
                                             TimePoint deadline) {
  struct Pending : Waitable {
    std::optional<Result<CheckedDNS>> checked;
  };
  // The answer may come after this function has given up on it.
  auto pending = std::make_shared<Pending>();
  checkDNSAsync(session, domain, [pending](Result<CheckedDNS> checked) {
    std::lock_guard lock(pending->mutex);
    pending->checked = std::move(checked);
    pending->changed.notify_all();
  });
  std::unique_lock lock(pending->mutex);
  const Duration left = std::max(deadline - clock.now(), Duration::zero());
  pending->changed.wait_for(lock, left, [&] { return pending->checked.has_value(); });
  return std::move(pending->checked);
}

// Whether a failed check may succeed when made again: the service's own trouble (a 5xx
// answer, or a 429 still there after the session's retry) or the network's (a request or its
// answer lost on the way). An answer that says the domain or the key is wrong, or an answer
// that cannot be read, would be the same again.
bool worthCheckingAgain(const Error& error) {
  if (const Problem* problem = error.problem()) {
    return problem->Status >= 500 || problem->Status == 429;
  }
  return error.text().starts_with("request failed: ") ||
         error.text().starts_with("failed to read response: ");
}

// Whole seconds, as the progress counts them.
std::string elapsedText(Duration elapsed) {
  return formatDuration(std::chrono::floor<std::chrono::seconds>(elapsed));
}

// The progress of the wait on standard error. On a terminal, one line rewritten in place, cut
// to the terminal's width so that rewriting it never leaves a wrapped piece behind; elsewhere,
// whole lines, written when what they say changes and at least once a minute.
class Progress {
 public:
  explicit Progress(const IO& io) : line_(io) {}

  // Shows the state after elapsed of waiting: said in full, or briefly for a line that is too
  // narrow for the full words.
  void show(Duration elapsed, std::string_view full, std::string_view brief) {
    const std::string waited = fmt::format("Waited {}, ", elapsedText(elapsed));
    if (!line_.onTerminal()) {
      if (lineAt_ && full == lastLine_ && elapsed - *lineAt_ < dnsProgressEvery) return;
      line_.print(waited + std::string(full));
      lastLine_ = full;
      lineAt_ = elapsed;
      return;
    }
    std::string line = waited + std::string(full);
    if (runeCount(textout::terminalSafe(line)) > line_.width()) line = waited + std::string(brief);
    line_.show(line);
  }

  // When, after elapsed of waiting, the progress next has something new to show: the next
  // second on a terminal, else the minute since the last line.
  Duration nextShow(Duration elapsed) const {
    if (line_.onTerminal()) return elapsed + std::chrono::seconds(1);
    return lineAt_.value_or(elapsed) + dnsProgressEvery;
  }

 private:
  StatusLine line_;
  // Off a terminal: the state the last line told, and when.
  std::string lastLine_;
  std::optional<Duration> lineAt_;
};

// What the wait is still waiting for, in full and briefly, by the last check or its failure.
std::pair<std::string, std::string> waitingFor(const WaitedDNS& waited, DNSPurpose purpose) {
  if (waited.lastFailure) {
    std::string failed = "the last check failed: " + waited.lastFailure->text();
    return {failed, failed};
  }
  const httpapi::DNSCheck& check = waited.last->check;
  return {dnsShortfall(check, purpose), dnsShortfall(check, purpose, RecordNaming::name)};
}

}  // namespace

Result<DNSPurpose> parseDNSPurpose(std::string_view text) {
  if (text == "forwarding") return DNSPurpose::forwarding;
  if (text == "sending") return DNSPurpose::sending;
  if (text == "all") return DNSPurpose::all;
  return fail(fmt::format("--for takes forwarding, sending or all, not {}.", quote(text)));
}

std::string dnsShortfall(const httpapi::DNSCheck& check, DNSPurpose purpose, RecordNaming naming) {
  if (!check.LookupError.empty()) return "the DNS lookup didn't finish";
  std::vector<std::string> missing;
  for (const httpapi::DNSRecord& record : check.Records) {
    if (!servesPurpose(record, purpose) || dnsRecordResult(record) != "missing") continue;
    if (naming == RecordNaming::name && !record.Record.empty()) {
      missing.push_back(record.Record);
    } else {
      missing.push_back(fmt::format("{} {}", record.Type, record.Host));
    }
  }
  if (missing.empty()) return "forwarding isn't active yet";
  return "still missing " + join(missing, ", ");
}

Result<WaitedDNS> waitForDNS(const World& world, const httpapi::Session& session,
                             std::string_view domain, std::chrono::nanoseconds timeout,
                             DNSPurpose purpose) {
  httpapi::Clock& clock = *world.clock;
  const TimePoint start = clock.now();
  const TimePoint deadline = start + std::chrono::duration_cast<Duration>(timeout);
  Progress progress(world.io);
  WaitedDNS waited;
  Duration pause = firstDNSPause;
  for (;;) {
    const TimePoint checkedAt = clock.now();
    std::optional<Result<CheckedDNS>> answered = checkDNSBy(session, domain, clock, deadline);
    if (!answered) {
      waited.lastFailure = Error("it got no answer before the time ran out.");
      return waited;
    }
    Result<CheckedDNS>& checked = *answered;
    TimePoint now = clock.now();
    if (checked) {
      waited.inPlace = dnsInPlace(checked->check, purpose);
      waited.last = std::move(*checked);
      waited.lastFailure.reset();
      if (waited.inPlace) return waited;
    } else if (!worthCheckingAgain(checked.error())) {
      return std::unexpected(std::move(checked.error()));
    } else {
      waited.lastFailure = std::move(checked.error());
    }
    // The last check goes out early enough to answer by the deadline: as long before it as
    // this check took, and at least a second.
    const Duration lastCheckTakes = std::max<Duration>(now - checkedAt, std::chrono::seconds(1));
    if (now >= deadline - lastCheckTakes) return waited;
    const TimePoint next = std::min(now + pause, deadline - lastCheckTakes);

    const auto [full, brief] = waitingFor(waited, purpose);
    while (now < next) {
      progress.show(now - start, full, brief);
      waitUntil(clock, std::min(start + progress.nextShow(now - start), next),
                std::make_shared<Waitable>());
      now = clock.now();
    }
    pause = std::min<Duration>(pause * 2, longestDNSPause);
  }
}

}  // namespace odx::commands
