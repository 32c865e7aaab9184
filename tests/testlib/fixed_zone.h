// A time zone for tests that keeps one offset all year, so that a world's local times need
// neither TZ nor the zone database:
//
//   world.zone = std::make_shared<odx::testlib::FixedZone>(std::chrono::hours(9), "JST");
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "platform/local_time.h"

namespace odx::testlib {

class FixedZone final : public platform::TimeZone {
 public:
  FixedZone(std::chrono::seconds east, std::string name) : east_(east), name_(std::move(name)) {}

  std::optional<platform::LocalTime> localTime(std::time_t instant) const override {
    using namespace std::chrono;
    const sys_seconds wall = sys_seconds(seconds(instant)) + east_;
    const sys_days day = floor<days>(wall);
    const year_month_day date(day);
    const hh_mm_ss clock(wall - day);
    platform::LocalTime local;
    local.fields.tm_year = static_cast<int>(date.year()) - 1900;
    local.fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    local.fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    local.fields.tm_hour = static_cast<int>(clock.hours().count());
    local.fields.tm_min = static_cast<int>(clock.minutes().count());
    local.fields.tm_sec = static_cast<int>(clock.seconds().count());
    local.fields.tm_wday = static_cast<int>(weekday(day).c_encoding());
    local.offsetSeconds = static_cast<long>(east_.count());
    local.zone = name_;
    return local;
  }

 private:
  std::chrono::seconds east_;
  std::string name_;
};

}  // namespace odx::testlib
