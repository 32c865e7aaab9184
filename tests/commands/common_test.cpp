#include "commands/common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/error_text.h"
#include "commands/run_command.h"
#include "commands/tree.h"
#include "run_command.h"

namespace odx::commands {
namespace {

class LocalZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // A rule-based zone, so the test needs no time-zone database.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
};

TEST_F(LocalZone, FormatTimeShowsLocalTimeInEachLayout) {
  struct Case {
    std::string_view text;
    TimeLayout layout;
    std::string_view want;
  };
  const Case cases[] = {
      {"2026-12-31T23:30:00Z", TimeLayout::Date, "2027-01-01"},
      {"2026-12-31T23:30:00Z", TimeLayout::DateMinute, "2027-01-01 00:30"},
      {"2026-12-31T23:30:05Z", TimeLayout::DateSecond, "2027-01-01 00:30:05"},
      {"2026-12-31T23:30:00Z", TimeLayout::DateMinuteZone, "2027-01-01 00:30 CET"},
      {"2026-07-01T08:05:00Z", TimeLayout::DateMinuteZone, "2026-07-01 10:05 CEST"},
      {"2026-07-01T08:05:00Z", TimeLayout::MinuteOnDate, "10:05 on 2026-07-01"},
      {"2026-06-01T10:00:00.123456+02:00", TimeLayout::DateSecond, "2026-06-01 10:00:00"},
      {"2026-06-01T10:00:00-05:30", TimeLayout::DateMinute, "2026-06-01 17:30"},
      {"2028-02-29T12:00:00Z", TimeLayout::Date, "2028-02-29"},
      // Four digits of year, also before the year 1000 and, east of UTC, before the year 1.
      {"0999-01-15T00:00:00Z", TimeLayout::MinuteOnDate, "01:00 on 0999-01-15"},
      {"0000-01-01T00:00:00+02:00", TimeLayout::DateSecond, "-0001-12-31 23:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(formatTime(*platform::computerZone(), c.text, c.layout), c.want);
  }
}

TEST_F(LocalZone, FormatTimeGivesDashForWhatIsNotRFC3339) {
  for (std::string_view text :
       {"", "2026-12-31", "2026-12-31 10:00:00Z", "2026-02-30T00:00:00Z", "2027-02-29T00:00:00Z",
        "2026-12-31T24:00:00Z", "2026-12-31T10:00:00", "2026-12-31T10:00:00.Z",
        "2026-12-31T10:00:00+0100", "2026-12-31T10:00:00Zjunk", "yesterday"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(formatTime(*platform::computerZone(), text, TimeLayout::Date), "-");
  }
}

TEST(Field, PadsTheLabelToSixteenCharactersCountedAsCharacters) {
  std::ostringstream out;
  field(out, "Key", "abcd…wxyz");
  field(out, "Größe", "x");
  field(out, "A label of sixteen", "v");
  EXPECT_EQ(out.str(),
            "Key             abcd…wxyz\n"
            "Größe           x\n"
            "A label of sixteenv\n");
}

TEST(TextOrDash, DashOnlyForEmptyText) {
  EXPECT_EQ(textOrDash(""), "-");
  EXPECT_EQ(textOrDash(" "), " ");
  EXPECT_EQ(textOrDash("x"), "x");
}

TEST(DomainPath, EscapesTheDomainAsOnePathSegment) {
  EXPECT_EQ(domainPath("example.com"), "/domains/example.com");
  EXPECT_EQ(domainPath("a/b c?d;e,f"), "/domains/a%2Fb%20c%3Fd%3Be%2Cf");
  EXPECT_EQ(domainPath("x$&+:=@~_-.y"), "/domains/x$&+:=@~_-.y");
}

// A name given empty would send the request to the list it belongs in (DELETE /domains/) or
// to another path: every command refuses it before any request, with a text that says what
// to write. No route is scripted, so any request would also fail the server's check.
class EmptyNames : public odx::testing::APICommandTest {};

TEST_F(EmptyNames, AreRefusedBeforeAnyRequest) {
  const std::string domain =
      "Error: The domain is empty. Write a domain name, such as example.com.\n";
  const std::string rule =
      "Error: The rule is empty. Write its position, such as 1, or its id, as ondrix filters show "
      "lists them.\n";
  const std::string username =
      "Error: The username is empty. Write the credential's username, such as mailer.\n";
  const std::string logID =
      "Error: The log id is empty. Write one that ondrix activity or ondrix scheduled show "
      "lists, such as log_01jb2m0a1b2c3d4e5f6g7h8j9k.\n";
  const std::string address =
      "Error: Write the address in full, such as hello@example.com, not \"\".\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"connect", ""}, domain},
      {{"dns", ""}, domain},
      {{"settings", ""}, domain},
      {{"disconnect", "", "--yes"}, domain},
      {{"addresses", "show", ""}, domain},
      {{"addresses", "new", "", "ana@example.net"}, address},
      {{"addresses", "destroy", "", "--yes"}, address},
      {{"filters", "show", ""}, domain},
      {{"filters", "new", "", "--expr", "subject contains 'x'", "--drop"}, domain},
      {{"filters", "edit", "example.com", "", "--off"}, rule},
      {{"filters", "destroy", "", "1", "--yes"}, domain},
      {{"filters", "destroy", "example.com", "", "--yes"}, rule},
      {{"filters", "clear", "", "--yes"}, domain},
      {{"credentials", "show", ""}, domain},
      {{"credentials", "new", "example.com", ""}, username},
      {{"credentials", "edit", "", "mailer", "--expires", "2026-12-31"}, domain},
      {{"credentials", "revoke", "example.com", "", "--yes"}, username},
      {{"activity", ""}, domain},
      {{"activity", "example.com", ""}, logID},
      {{"scheduled", "cancel", ""}, logID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = runCommand(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(DescribeError, AddsEachFieldErrorOfTheProblemOnItsOwnLine) {
  Problem problem;
  problem.Detail = "The alias isn't valid.";
  problem.Errors = {{"alias", "is taken"}, {"destinations", "can't be empty"}};
  Error wrapped = Error(problem).wrapped("request failed: ");
  EXPECT_EQ(describeError(wrapped),
            "request failed: The alias isn't valid.\n  alias: is taken\n  destinations: can't be "
            "empty");
  std::ostringstream err;
  printError(err, Error("plain"));
  EXPECT_EQ(err.str(), "Error: plain\n");
}

TEST(NewIdempotencyKey, WritesTheBytesAsAVersion4UUID) {
  // Each source hands out the same byte everywhere, or fails.
  auto filledWith = [](unsigned char byte) -> platform::RandomSource {
    return [byte](std::span<unsigned char> out) -> Result<> {
      std::fill(out.begin(), out.end(), byte);
      return {};
    };
  };
  const std::pair<unsigned char, std::string_view> cases[] = {
      {0x00, "00000000-0000-4000-8000-000000000000"},
      {0xff, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {0x5a, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"},
  };
  for (const auto& [byte, want] : cases) {
    auto key = newIdempotencyKey(filledWith(byte));
    ASSERT_TRUE(key) << key.error().text();
    EXPECT_EQ(*key, want);
  }
  auto broken = newIdempotencyKey(
      [](std::span<unsigned char>) -> Result<> { return fail("function not implemented"); });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "function not implemented");
}

// A random source that hands out the given bytes in order, however it is asked for them.
platform::RandomSource bytesInOrder(std::vector<unsigned char> bytes) {
  auto next = std::make_shared<size_t>(0);
  return [bytes = std::move(bytes), next](std::span<unsigned char> out) -> Result<> {
    if (*next + out.size() > bytes.size()) return fail("out of test bytes");
    for (unsigned char& b : out) b = bytes[(*next)++];
    return {};
  };
}

TEST(GeneratePassword, DrawsAgainForBytesPastTheLastMultipleOf57) {
  // 228 = 4 * 57 is the first byte refused; bytes below it pick alphabet[byte % 57].
  std::vector<unsigned char> bytes = {0, 228, 56, 255, 57, 227, 113, 114};
  bytes.resize(24 + 2, 1);  // the rest of the first draw, then the two drawn again
  auto password = generatePassword(bytesInOrder(bytes));
  ASSERT_TRUE(password.has_value()) << password.error().text();
  EXPECT_EQ(*password, "a9a99a" + std::string(18, 'b'));
}

TEST(GeneratePassword, EveryCharacterIsEquallyLikely) {
  // Every byte value twice: the 456 accepted ones make 19 passwords, in which each of the 57
  // characters stands exactly 8 times.
  std::vector<unsigned char> bytes;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<unsigned char>(b));
  }
  platform::RandomSource source = bytesInOrder(bytes);
  std::map<char, int> seen;
  for (int i = 0; i < 19; ++i) {
    auto password = generatePassword(source);
    ASSERT_TRUE(password.has_value()) << i << ": " << password.error().text();
    for (char c : *password) ++seen[c];
  }
  ASSERT_EQ(seen.size(), passwordAlphabet.size());
  for (const auto& [c, count] : seen) EXPECT_EQ(count, 8) << c;
  EXPECT_EQ(passwordAlphabet.size(), 57u);
  for (char c : std::string_view("01lIO")) {
    EXPECT_EQ(passwordAlphabet.find(c), std::string_view::npos) << c;
  }
}

TEST(GeneratePassword, FromTheSystemSourceHas24CharactersOfTheAlphabet) {
  std::set<std::string> passwords;
  for (int i = 0; i < 200; ++i) {
    auto password = generatePassword();
    ASSERT_TRUE(password.has_value()) << password.error().text();
    EXPECT_EQ(password->size(), 24u);
    EXPECT_EQ(password->find_first_not_of(passwordAlphabet), std::string::npos) << *password;
    passwords.insert(*password);
  }
  EXPECT_EQ(passwords.size(), 200u);
}

TEST(GeneratePassword, AFailingSourceFailsWithItsOwnError) {
  auto password = generatePassword(
      [](std::span<unsigned char>) -> Result<> { return fail("function not implemented"); });
  ASSERT_FALSE(password.has_value());
  EXPECT_EQ(password.error().text(), "function not implemented");
}

TEST(PrintError, ShowsTheServicesControlCharactersAsEscapesButKeepsTheProgramsLines) {
  Problem badGateway;
  badGateway.Detail =
      "The API answered 502 \x1b]0;owned\x07"
      "Bad\rGate\u202eway.";
  Problem withFields;
  withFields.Detail = "Two lines\nforged";
  withFields.Errors = {{"alias\x1b[31m", "is\ttaken\u2066"}};
  struct Case {
    Error error;
    std::string line;
  };
  const std::vector<Case> cases = {
      {Error(badGateway).wrapped("request failed: "),
       "Error: request failed: The API answered 502 \\x1b]0;owned\\aBad\\rGate\\u202eway.\n"},
      {Error(withFields), "Error: Two lines\\nforged\n  alias\\x1b[31m: is\\ttaken\\u2066\n"},
      // The program's own layout stays; a byte it quotes from outside does not reach the terminal.
      {Error("unknown command \"dsn\" for \"ondrix\"\n\nDid you mean this?\n\tdns\n"),
       "Error: unknown command \"dsn\" for \"ondrix\"\n\nDid you mean this?\n\tdns\n\n"},
      {Error("failed to parse response: invalid character '\xc2\x9b' in \xff"),
       "Error: failed to parse response: invalid character '\\u009b' in \\xff\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::ostringstream err;
    printError(err, c.error);
    EXPECT_EQ(err.str(), c.line);
  }
  // An assistant reads the same text in an error result, where a hidden character would be
  // read but not seen by the user, and a line break could forge a field error.
  EXPECT_EQ(describeError(Error(withFields)),
            "Two lines\\nforged\n  alias\\x1b[31m: is\\ttaken\\u2066");
}

class ReadListing : public testing::APICommandTest {};

// Each page is decoded as it arrives, in order. A record that does not decode fails the listing
// only once every page has been read: a page that fails later wins, as when the list is read
// first and decoded after. Without decoding, such a record fails nothing.
TEST_F(ReadListing, DecodesPageByPageAndAFailedPageWins) {
  struct Case {
    const char* name;
    std::string firstItem;
    int secondStatus;
    bool decodeRecords;
    std::string error;  // a prefix when it ends in ": "; empty for success
  };
  const Case cases[] = {
      {"records on both pages", R"({"id":1})", 200, true, ""},
      {"a record that does not decode", R"({"id":"one"})", 200, true, "failed to parse response: "},
      {"then a page that fails", R"({"id":"one"})", 500, true, "The second page is lost."},
      {"not decoded", R"({"id":"one"})", 200, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    server.on("GET", testing::kAliases).reply(200, testing::page({c.firstItem}, "c1"));
    server.on("GET", testing::kAliases, {{"cursor", "c1"}})
        .reply(c.secondStatus, c.secondStatus == 200 ? testing::page({R"({"id":2})"})
                                                     : R"({"detail":"The second page is lost."})");
    testing::Streams streams;
    auto session = openSession(world(streams));
    ASSERT_TRUE(session);
    auto listing = readListing<httpapi::Alias>(*session, testing::kAliases, {}, c.decodeRecords);
    EXPECT_EQ(server.requests().size(), 2u);
    if (!c.error.empty()) {
      ASSERT_FALSE(listing);
      EXPECT_THAT(listing.error().text(), ::testing::StartsWith(c.error));
      if (!c.error.ends_with(": ")) {
        EXPECT_EQ(listing.error().text(), c.error);
      }
      continue;
    }
    ASSERT_TRUE(listing) << listing.error().text();
    EXPECT_EQ(listing->items, (std::vector<std::string>{c.firstItem, R"({"id":2})"}));
    std::vector<int64_t> ids;
    for (const httpapi::Alias& alias : listing->records) ids.push_back(alias.ID);
    EXPECT_EQ(ids, c.decodeRecords ? (std::vector<int64_t>{1, 2}) : (std::vector<int64_t>{}));
  }
}

}  // namespace
}  // namespace odx::commands
