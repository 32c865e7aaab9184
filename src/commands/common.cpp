#include "commands/common.h"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <optional>
#include <ostream>

#include "jsontext/jsontext.h"
#include "keyfile/keyfile.h"
#include "support/datetime.h"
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
