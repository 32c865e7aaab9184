#include "platform/local_time.h"

#include <windows.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>

namespace odx::platform {

namespace {

// FILETIME counts 100-nanosecond intervals since 1601-01-01 UTC.
constexpr int64_t ticksPerSecond = 10'000'000;
constexpr int64_t secondsFrom1601To1970 = 11'644'473'600;

int64_t ticksOf(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                              time.dwLowDateTime);
}

// Windows names its zones ("W. Europe Standard Time") but has no abbreviations for them: the
// offset is written as the zone database writes it for zones without one ("+01", "-0330").
std::string offsetName(long offsetSeconds) {
  long minutes = std::labs(offsetSeconds) / 60;
  char sign = offsetSeconds < 0 ? '-' : '+';
  if (minutes % 60 == 0) return fmt::format("{}{:02}", sign, minutes / 60);
  return fmt::format("{}{:02}{:02}", sign, minutes / 60, minutes % 60);
}

// The zone set in Windows (Settings, Time & language) with the rules Windows has for the year
// of the instant; the TZ variable of POSIX shells plays no part.
std::optional<LocalTime> localTimeInWindowsZone(std::time_t instant) {
  if (instant < -secondsFrom1601To1970) return std::nullopt;
  int64_t ticks = (static_cast<int64_t>(instant) + secondsFrom1601To1970) * ticksPerSecond;
  FILETIME utcFile{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc, wall;
  DYNAMIC_TIME_ZONE_INFORMATION dynamicZone;
  TIME_ZONE_INFORMATION zone;
  if (!FileTimeToSystemTime(&utcFile, &utc) ||
      GetDynamicTimeZoneInformation(&dynamicZone) == TIME_ZONE_ID_INVALID ||
      !GetTimeZoneInformationForYear(utc.wYear, &dynamicZone, &zone) ||
      !SystemTimeToTzSpecificLocalTime(&zone, &utc, &wall)) {
    return std::nullopt;
  }
  FILETIME wallFile;
  if (!SystemTimeToFileTime(&wall, &wallFile)) return std::nullopt;

  LocalTime local;
  local.offsetSeconds = static_cast<long>((ticksOf(wallFile) - ticks) / ticksPerSecond);
  local.fields.tm_year = wall.wYear - 1900;
  local.fields.tm_mon = wall.wMonth - 1;
  local.fields.tm_mday = wall.wDay;
  local.fields.tm_hour = wall.wHour;
  local.fields.tm_min = wall.wMinute;
  local.fields.tm_sec = wall.wSecond;
  local.fields.tm_wday = wall.wDayOfWeek;
  local.fields.tm_isdst = local.offsetSeconds != -zone.Bias * 60L;
  local.zone = offsetName(local.offsetSeconds);
  return local;
}

class ComputerZone final : public TimeZone {
 public:
  std::optional<LocalTime> localTime(std::time_t instant) const override {
    return localTimeInWindowsZone(instant);
  }
};

}  // namespace

std::shared_ptr<const TimeZone> computerZone() {
  static const auto zone = std::make_shared<const ComputerZone>();
  return zone;
}

}  // namespace odx::platform
