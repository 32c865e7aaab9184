// Helpers that several commands share: the session, lists read whole, paths, field lines,
// times, idempotency keys and generated passwords.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/world.h"
#include "httpapi/records.h"
#include "httpapi/session.h"
#include "platform/local_time.h"
#include "platform/random.h"
#include "support/error.h"
#include "textout/textout.h"

namespace odx::commands {

using httpapi::decode;
using httpapi::decodeEach;
using httpapi::Session;
// The service's answer re-indented, as every command prints it in JSON mode.
using textout::printRaw;

// What the world's sessions are opened with besides its environment: its clock, its engine (or
// engine when one is given), and what is shown of their requests (request_lines.h).
httpapi::SessionOptions sessionOptions(const World& world,
                                       std::shared_ptr<httpapi::Engine> engine = nullptr);

// A session with the key in force, looked up now: the world's ODX_API_KEY, else its key file.
// No request is made.
Result<Session> openSession(const World& world, std::shared_ptr<httpapi::Engine> engine = nullptr);

// A list read whole: its items as the service wrote them, and, when asked for, the records they
// decode into.
template <class T>
struct Listing {
  std::vector<std::string> items;
  std::vector<T> records;
};

// Every page of the list at path (Session::ReadAll), with each page's items decoded into T
// (decodeEach) while the next page is on its way when decodeRecords is true. A failed page
// fails the reading with its error; else the first item that does not decode fails it.
template <class T>
Result<Listing<T>> readListing(const Session& session, std::string_view path,
                               const httpapi::Query& query = {}, bool decodeRecords = true) {
  Listing<T> listing;
  httpapi::PageItems decodePage = [&](std::span<const std::string> page) -> Result<> {
    auto records = decodeEach<T>(page);
    if (!records) return std::unexpected(std::move(records.error()));
    std::move(records->begin(), records->end(), std::back_inserter(listing.records));
    return {};
  };
  auto items = session.ReadAll(path, query, decodeRecords ? decodePage : nullptr);
  if (!items) return std::unexpected(std::move(items.error()));
  listing.items = std::move(*items);
  return listing;
}

// "/domains/" + the domain escaped as one URL path segment.
std::string domainPath(std::string_view domain);

// The kinds of name that a command or a tool is given and that may not be empty: an empty one
// would send the request to the list the name belongs in (DELETE /domains/), or to a path the
// user never meant. An alias's address is refused by splitAddress.
enum class NameKind { domain, rule, username, logID };

// Who reads a refusal: the person at the terminal, or the assistant, which acts for the user.
enum class Reader { person, assistant };

struct GivenName {
  NameKind kind;
  std::string_view name;
};

// Refuses the first empty name, before any request, with a text for the reader that says
// what to write instead, such as "The domain is empty. Write a domain name, such as
// example.com."
Result<> requireNames(std::initializer_list<GivenName> names, Reader reader = Reader::person);

// The label padded with blanks to 16 characters, the value made terminal-safe, a line feed.
void field(std::ostream& out, std::string_view label, std::string_view value);

// The text, or "-" when it is empty.
std::string textOrDash(std::string_view text);

enum class TimeLayout {
  Date,            // 2026-12-31
  DateMinute,      // 2026-12-31 09:05
  DateSecond,      // 2026-12-31 09:05:07
  DateMinuteZone,  // 2026-12-31 09:05 CET
  MinuteOnDate,    // 09:05 on 2026-12-31
};

// An RFC 3339 time from the service in the zone's local time, or "-" when it does not parse.
std::string formatTime(const platform::TimeZone& zone, std::string_view rfc3339, TimeLayout layout);

// The 57 characters of generated passwords: no 0, 1, l, I or O, which read alike.
inline constexpr std::string_view passwordAlphabet =
    "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// 24 characters, each drawn uniformly from passwordAlphabet with the random source. A failure
// of the source is returned as it is.
Result<std::string> generatePassword(
    const platform::RandomSource& random = platform::secureRandomBytes);

// A fresh idempotency key: a version 4 UUID from 16 random bytes, written as 36 characters of
// lower-case hexadecimal in groups of 8, 4, 4, 4 and 12. Fails with the source's reason.
Result<std::string> newIdempotencyKey(
    const platform::RandomSource& random = platform::secureRandomBytes);

}  // namespace odx::commands
