#include "commands/common.h"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <optional>
#include <ostream>

#include "jsontext/jsontext.h"
#include "keyfile/keyfile.h"
#include "support/numbers.h"
#include "support/strings.h"

namespace odx::commands {

Result<Session> openSession() {
  keyfile::LoadedKey loaded = keyfile::Load();
  if (loaded.key.empty()) {
    return fail("No API key. `ondrix key save` stores one; ODX_API_KEY overrides it.");
  }
  if (auto ok = keyfile::checkKey(loaded.key, loaded.source); !ok) return fail(ok.error());
  return Session::Open(std::move(loaded.key));
}

std::string domainPath(std::string_view domain) {
  return "/domains/" + httpapi::escapePathSegment(domain);
}

void field(std::ostream& out, std::string_view label, std::string_view value) {
  constexpr size_t labelWidth = 16;
  out << padRight(label, labelWidth) << value << '\n';
}

std::string textOrDash(std::string_view text) {
  return text.empty() ? "-" : std::string(text);
}

namespace {

// The number written with exactly count digits at pos.
std::optional<int> digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  std::optional<uint64_t> value = parseDigits(text.substr(pos, count));
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

bool isLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysIn(int year, int month) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

const char* strftimeLayout(TimeLayout layout) {
  switch (layout) {
    case TimeLayout::Date:
      return "%Y-%m-%d";
    case TimeLayout::DateMinute:
      return "%Y-%m-%d %H:%M";
    case TimeLayout::DateSecond:
      return "%Y-%m-%d %H:%M:%S";
    case TimeLayout::DateMinuteZone:
      return "%Y-%m-%d %H:%M %Z";
    case TimeLayout::MinuteOnDate:
      return "%H:%M on %Y-%m-%d";
  }
  return "%Y-%m-%d";
}

}  // namespace

std::optional<RFC3339Time> parseRFC3339(std::string_view text) {
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysIn(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  size_t pos = 19;
  if (pos < text.size() && text[pos] == '.') {
    size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  int offset = 0;
  if (text[pos] == 'Z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    auto offHour = digits(text, pos + 1, 2), offMinute = digits(text, pos + 4, 2);
    if (!offHour || !offMinute || pos + 3 >= text.size() || text[pos + 3] != ':' || *offHour > 23 ||
        *offMinute > 59) {
      return std::nullopt;
    }
    offset = (*offHour * 60 + *offMinute) * 60 * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  std::tm utc{};
  utc.tm_year = *year - 1900;
  utc.tm_mon = *month - 1;
  utc.tm_mday = *day;
  utc.tm_hour = *hour;
  utc.tm_min = *minute;
  utc.tm_sec = *second;
  return RFC3339Time{timegm(&utc) - offset, offset};
}

std::string formatTime(std::string_view rfc3339, TimeLayout layout) {
  std::optional<RFC3339Time> when = parseRFC3339(rfc3339);
  if (!when) return "-";
  tzset();
  std::tm local{};
  if (localtime_r(&when->instant, &local) == nullptr) return "-";
  std::array<char, 64> buffer{};
  size_t length = std::strftime(buffer.data(), buffer.size(), strftimeLayout(layout), &local);
  if (length == 0) return "-";
  return std::string(buffer.data(), length);
}

Result<std::string> newIdempotencyKey(const RandomSource& random) {
  std::array<unsigned char, 16> bytes{};
  if (auto filled = random(bytes); !filled) return std::unexpected(filled.error());
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4: random
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // the variant of RFC 9562
  std::string key;
  key.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) key += '-';
    key += fmt::format("{:02x}", bytes[i]);
  }
  return key;
}

Result<> printRaw(std::ostream& out, std::string_view answer) {
  auto indented = jsontext::indent(answer, "", "  ");
  if (!indented) return fail("failed to format output: " + indented.error());
  out << *indented << '\n';
  return {};
}

}  // namespace odx::commands
