/*
 * Holds the steps that commands share around a request: opening a session with the key in force,
 * refusing empty names, building paths, and writing values for people to read. Failures come back
 * as Result errors for the caller to pass on, except for times, where one that can't be shown
 * becomes "-". Nothing is remembered between calls: the world, the time zone and the random source
 * come in as arguments.
 */
#include "commands/common.h"

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>

#include "commands/request_lines.h"
#include "httpapi/url_encoding.h"
#include "keyfile/keyfile.h"
#include "platform/local_time.h"
#include "support/rfc3339.h"
#include "support/strings.h"
#include "textout/terminal_safe.h"

namespace odx::commands {

httpapi::SessionOptions sessionOptions(const World& world,
                                       std::shared_ptr<httpapi::Engine> engine) {
  return {.clock = world.clock,
          .engine = engine ? std::move(engine) : world.engine,
          .watch = requestLines(world)};
}

Result<Session> openSession(const World& world, std::shared_ptr<httpapi::Engine> engine) {
  auto found = keyfile::Load(world.environment, world.configFolder);
  if (!found) return fail(found.error());
  keyfile::LoadedKey& loaded = *found;
  // Checked before checkKey, so that a missing key gets the advice on how to store one.
  if (loaded.key.empty()) {
    return fail("No API key. `ondrix key save` stores one; ODX_API_KEY overrides it.");
  }
  if (auto ok = keyfile::checkKey(loaded.key, loaded.source); !ok) return fail(ok.error());
  // The key is moved out only here, after checkKey has read it.
  return Session::Open(std::move(loaded.key), world.environment,
                       sessionOptions(world, std::move(engine)));
}

std::string domainPath(std::string_view domain) {
  // Escaping keeps the domain a single segment, so a slash typed in it can't lead to another path.
  return "/domains/" + httpapi::escapePathSegment(domain);
}

Result<> requireNames(std::initializer_list<GivenName> names, Reader reader) {
  for (const GivenName& given : names) {
    if (!given.name.empty()) continue;
    const bool person = reader == Reader::person;
    // Each case returns. There is no default, so a NameKind added without a case here would let
    // its empty name pass.
    switch (given.kind) {
      case NameKind::domain:
        return fail(person ? "The domain is empty. Write a domain name, such as example.com."
                           : "The domain is empty. Give the name of one of the user's domains, "
                             "such as example.com.");
      case NameKind::rule:
        return fail(
            "The rule is empty. Write its position, such as 1, or its id, as ondrix filters show "
            "lists them.");
      case NameKind::username:
        return fail("The username is empty. Write the credential's username, such as mailer.");
      case NameKind::logID:
        return fail(person ? "The log id is empty. Write one that ondrix activity or ondrix "
                             "scheduled show lists, such as log_01jb2m0a1b2c3d4e5f6g7h8j9k."
                           : "The log_id is empty. Give the log id of the user's email as "
                             "activity or scheduled_show lists it, such as "
                             "log_01jb2m0a1b2c3d4e5f6g7h8j9k.");
    }
  }
  return {};
}

void field(std::ostream& out, std::string_view label, std::string_view value) {
  constexpr size_t labelWidth = 16;
  out << padRight(label, labelWidth) << textout::terminalSafe(value) << '\n';
}

std::string textOrDash(std::string_view text) {
  return text.empty() ? "-" : std::string(text);
}

namespace {

// formatTime fills in %Y and %Z itself and leaves the rest to strftime. Each layout must hold %Y,
// because the replacement there throws when it finds none.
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

std::string formatTime(const platform::TimeZone& zone, std::string_view rfc3339,
                       TimeLayout layout) {
  std::optional<RFC3339Time> when = parseRFC3339(rfc3339);
  if (!when) return "-";
  std::optional<platform::LocalTime> local = zone.localTime(when->instant);
  if (!local) return "-";
  // The C library writes %Y without leading zeros ("999"), so the year is put in here, with
  // four digits at least and its sign before them: 0999, -0001 (from year 0 east of UTC). The
  // zone's name is the platform's, also where the C library knows none (Windows).
  std::string pattern = strftimeLayout(layout);
  const int year = local->fields.tm_year + 1900;
  // The sign is written apart because fmt counts it in the width: {:04} of -1 would give -001.
  pattern.replace(pattern.find("%Y"), 2,
                  fmt::format("{}{:04}", year < 0 ? "-" : "", std::abs(year)));
  // Looked up only now, since putting in the four-digit year has moved what follows it.
  if (size_t zoneName = pattern.find("%Z"); zoneName != std::string::npos) {
    std::string name;
    // A percent sign in the zone's name is doubled, so that strftime prints it and doesn't read it
    // as a conversion.
    for (char c : local->zone) name += c == '%' ? std::string("%%") : std::string(1, c);
    pattern.replace(zoneName, 2, name);
  }
  std::array<char, 64> buffer{};
  size_t length = std::strftime(buffer.data(), buffer.size(), pattern.c_str(), &local->fields);
  // strftime returns 0 when the text and its closing null don't fit in the 64 characters. The
  // buffer's content is then unspecified and must not be used.
  if (length == 0) return "-";
  return std::string(buffer.data(), length);
}

Result<std::string> newIdempotencyKey(const platform::RandomSource& random) {
  std::array<unsigned char, 16> bytes{};
  if (auto filled = random(bytes); !filled) return std::unexpected(filled.error());
  // The mask keeps the low four bits and sets the high ones: 0xff becomes 0x4f. In the same way
  // byte 8 turns 0xff into 0xbf, so its first digit is 8, 9, a or b.
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4: random
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // the variant of RFC 9562
  std::string key;
  key.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 make the groups of 8, 4, 4, 4 and 12 digits: 32 digits
    // and 4 hyphens fill the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) key += '-';
    key += fmt::format("{:02x}", bytes[i]);
  }
  return key;
}

Result<std::string> generatePassword(const platform::RandomSource& random) {
  constexpr size_t length = 24;
  // Bytes from the largest multiple of the alphabet's size on are drawn again, so that the
  // remainder picks every character equally often.
  constexpr unsigned usable = 256 / passwordAlphabet.size() * passwordAlphabet.size();
  std::string password;
  password.reserve(length);
  std::array<unsigned char, length> bytes{};
  while (password.size() < length) {
    // Asks only for as many bytes as characters are still missing, so the password can't grow past
    // its length. If 3 of the 24 bytes are refused, the next round draws 3.
    std::span<unsigned char> wanted(bytes.data(), length - password.size());
    if (auto filled = random(wanted); !filled) return std::unexpected(filled.error());
    for (unsigned char byte : wanted) {
      // With 57 characters, usable is 4 * 57 = 228. Byte 60 gives 60 % 57 = 3, a "d", while 230 is
      // skipped. Without the limit, bytes 228 to 255 would favour the first 28 characters.
      if (byte < usable) password += passwordAlphabet[byte % passwordAlphabet.size()];
    }
  }
  return password;
}

}  // namespace odx::commands
