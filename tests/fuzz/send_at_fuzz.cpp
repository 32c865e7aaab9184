// The reading of a send time: RFC 3339, or a wall-clock time in the computer's zone. What it
// returns is RFC 3339 that reads again as itself, names the instant that was meant, and pairs
// it only with the offset in force then.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "commands/send/send_ops.h"
#include "platform/local_time.h"
#include "support/quote.h"
#include "support/rfc3339.h"

namespace {

using odx::RFC3339Time;

// The two offsets of the zone the target runs in (useCentralEuropeanTime).
constexpr long kWinter = 3600, kSummer = 7200;

long offsetAt(std::time_t instant) {
  std::tm local{};
  if (localtime_r(&instant, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

// The wall-clock time the text names in one of the local forms, counted as if it were UTC.
std::optional<std::time_t> localForm(std::string_view text) {
  for (char separator : {' ', 'T'}) {
    for (bool withSeconds : {false, true}) {
      if (auto wall = odx::parseWallTime(text, separator, withSeconds)) return wall;
    }
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  useCentralEuropeanTime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sendAt = odx::commands::parseSendAt(*odx::platform::computerZone(), text);
  const std::optional<RFC3339Time> given = odx::parseRFC3339(text);
  const std::optional<std::time_t> wall = given ? std::nullopt : localForm(text);
  if (!sendAt) {
    FUZZ_CHECK(!given && !wall);
    FUZZ_CHECK(sendAt.error().text() ==
               "Write the send time as \"2026-11-04 09:00\" in your time zone, or as RFC 3339, "
               "not " +
                   odx::quote(text) + ".");
    return 0;
  }
  FUZZ_CHECK(given || wall);

  // Whole seconds, written as it reads, and read again as itself.
  const std::optional<RFC3339Time> result = odx::parseRFC3339(*sendAt);
  FUZZ_CHECK(result.has_value());
  FUZZ_CHECK(odx::formatRFC3339(result->instant, result->offsetSeconds) == *sendAt);
  auto again = odx::commands::parseSendAt(*odx::platform::computerZone(), *sendAt);
  FUZZ_CHECK(again && *again == *sendAt);

  if (given) {
    // The same instant, with the offset it was written with.
    FUZZ_CHECK(result->instant == given->instant);
    FUZZ_CHECK(result->offsetSeconds == given->offsetSeconds);
    return 0;
  }
  // A local time carries the offset in force at its instant.
  FUZZ_CHECK(result->offsetSeconds == offsetAt(result->instant));
  const std::time_t shown = result->instant + result->offsetSeconds;
  bool exists = false;
  for (long offset : {kWinter, kSummer}) {
    if (offsetAt(*wall - offset) != offset) continue;
    exists = true;
    // Of two instants with the same wall-clock time, the earlier.
    FUZZ_CHECK(result->instant <= *wall - offset);
  }
  if (exists) {
    FUZZ_CHECK(shown == *wall);
  } else {
    // A time the clocks skip is moved on by the hour they skip.
    FUZZ_CHECK(shown == *wall + (kSummer - kWinter));
  }
  return 0;
}
