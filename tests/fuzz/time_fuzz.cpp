// formatTime's reading of RFC 3339 times from the service. Whatever the text, the answer is "-"
// or a whole date and time in the layout asked for, the same instant in every layout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "commands/common.h"
#include "platform/local_time.h"

namespace {

using odx::commands::formatTime;
using odx::commands::TimeLayout;

bool digitsAt(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return false;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// "YYYY-MM-DD" at the start of text, with at least four digits of year (more only past 9999),
// a sign for a year before 1; returns where the date ends, or 0 when there is none.
size_t dateEnd(std::string_view text) {
  size_t at = text.starts_with('-') ? 1 : 0;
  size_t year = 0;
  while (digitsAt(text, at + year, 1)) ++year;
  if (year < 4) return 0;
  at += year;
  if (text.substr(at, 1) != "-" || !digitsAt(text, at + 1, 2) || text.substr(at + 3, 1) != "-" ||
      !digitsAt(text, at + 4, 2)) {
    return 0;
  }
  return at + 6;
}

// "HH:MM" or "HH:MM:SS" at pos.
bool clockAt(std::string_view text, size_t pos, bool seconds) {
  const size_t length = seconds ? 8 : 5;
  if (pos + length > text.size()) return false;
  return digitsAt(text, pos, 2) && text[pos + 2] == ':' && digitsAt(text, pos + 3, 2) &&
         (!seconds || (text[pos + 5] == ':' && digitsAt(text, pos + 6, 2)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  useCentralEuropeanTime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string date = formatTime(*odx::platform::computerZone(), text, TimeLayout::Date);
  const std::string minute =
      formatTime(*odx::platform::computerZone(), text, TimeLayout::DateMinute);
  const std::string second =
      formatTime(*odx::platform::computerZone(), text, TimeLayout::DateSecond);
  const std::string zone =
      formatTime(*odx::platform::computerZone(), text, TimeLayout::DateMinuteZone);
  const std::string onDate =
      formatTime(*odx::platform::computerZone(), text, TimeLayout::MinuteOnDate);
  if (date == "-") {
    FUZZ_CHECK(minute == "-" && second == "-" && zone == "-" && onDate == "-");
    return 0;
  }
  const size_t end = dateEnd(date);
  FUZZ_CHECK(end != 0 && end == date.size());
  FUZZ_CHECK(minute.starts_with(date + " ") && clockAt(minute, end + 1, false) &&
             minute.size() == end + 6);
  FUZZ_CHECK(second.starts_with(minute) && clockAt(second, end + 1, true) &&
             second.size() == end + 9);
  FUZZ_CHECK(zone == minute + (zone.ends_with(" CET") ? " CET" : " CEST"));
  FUZZ_CHECK(onDate == minute.substr(end + 1) + " on " + date);
  return 0;
}
