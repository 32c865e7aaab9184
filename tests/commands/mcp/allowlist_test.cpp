/*
 * Checks, through tables of cases, which recipients and URLs an allow list lets through. A
 * pattern's text goes first to parseAllowPattern, which sorts it into a kind or refuses it; the
 * parsed pattern then goes to allowsAddress or allowsURL with one candidate. The matching tests
 * therefore depend on the parser accepting their patterns, and stop at the first one it refuses.
 */
#include "commands/mcp/allowlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace odx::commands {
namespace {

using Kind = AllowPattern::Kind;

TEST(ParseAllowPattern, TakesTheFourFormsAndNothingElse) {
  struct Case {
    std::string text;
    bool urls;
    std::optional<Kind> kind;  // nullopt: refused
  };
  std::vector<Case> cases = {
      {"ana@example.com", false, Kind::address},
      {"\"a@b\"@Example.COM", false, Kind::address},
      {"@example.com", false, Kind::domain},
      {"@*.example.com", false, Kind::domainAndSubdomains},
      {"https://hooks.example.com/in", true, Kind::urlPrefix},
      {"HTTPS://Hooks.example.com", true, Kind::urlPrefix},
      // URL prefixes only where webhooks may be named, and only https.
      {"https://hooks.example.com/in", false, std::nullopt},
      {"http://hooks.example.com/in", true, std::nullopt},
      {"https:///in", true, std::nullopt},
      {"https://*.example.com/", true, std::nullopt},
      // A prefix that a server would read as another path.
      {"https://hooks.example.com/in/../admin", true, std::nullopt},
      {"https://hooks.example.com/in/%2E", true, std::nullopt},
      // A star only as "@*.", and something on either side of an "@".
      {"*@example.com", false, std::nullopt},
      {"@*example.com", false, std::nullopt},
      {"@*.", false, std::nullopt},
      {"@*.*.example.com", false, std::nullopt},
      {"@", false, std::nullopt},
      {"ana@", false, std::nullopt},
      {"example.com", false, std::nullopt},
      {"@exa@mple.com", false, std::nullopt},
      {"", false, std::nullopt},
      {"ana @example.com", false, std::nullopt},
      {"ana@example.com\n", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto pattern = parseAllowPattern(c.text, c.urls);
    // A mismatch has to end the test here, because the kind check below reads *c.kind, which is
    // empty for a refused case.
    ASSERT_EQ(pattern.has_value(), c.kind.has_value());
    if (!pattern) continue;
    EXPECT_EQ(pattern->kind, *c.kind);
    EXPECT_EQ(pattern->text, c.text);
  }
}

TEST(AllowsAddress, ComparesTheWholeAddressTheDomainOrItsSubdomainsIgnoringTheDomainsCase) {
  struct Case {
    std::string pattern;
    std::string address;
    bool allowed;
  };
  std::vector<Case> cases = {
      {"ana@example.com", "ana@example.com", true},
      {"ana@example.com", "ana@EXAMPLE.com", true},
      {"ana@example.com", "Ana@example.com", false},  // the part before "@" is the mailbox's own
      {"ana@example.com", "bo@example.com", false},
      {"ana@example.com", "ana@example.com.evil.example", false},
      {"@example.com", "bo@Example.Com", true},
      {"@example.com", "bo@mail.example.com", false},
      {"@example.com", "bo@badexample.com", false},
      {"@example.com", "example.com", false},
      {"@example.com", "@example.com", false},
      {"@example.com", "bo@example.com@evil.example", false},
      {"@example.com", "\"bo@example.com\"@evil.example", false},
      {"@*.example.com", "bo@example.com", true},
      {"@*.example.com", "bo@eu.mail.EXAMPLE.com", true},
      {"@*.example.com", "bo@badexample.com", false},
      {"@*.example.com", "bo@.example.com", false},
      {"@*.example.com", "bo@example.com.", false},
      {"https://hooks.example.com", "bo@hooks.example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.address);
    // URLs are let in here for the sake of the last case: its https pattern has to parse before it
    // can be shown to allow no address, not even one at the same host.
    auto pattern = parseAllowPattern(c.pattern, true);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(allowsAddress(*pattern, c.address), c.allowed);
  }
}

// Beginning with the prefix isn't enough; what comes next must start a new part of the URL. After
// "/in", the "/" of "/in/42" and the "?" of "/in?key=1" do so, but the "b" of "/inbox" doesn't.
// After a bare host, ".evil.example", "@evil.example" and ":8443" each lead to another host or
// port. Host case is ignored, path case counts.
TEST(AllowsURL, HoldsURLsUnderThePrefixEndingAtABoundary) {
  struct Case {
    std::string pattern;
    std::string url;
    bool allowed;
  };
  // A URL with a dot segment is refused outright, not resolved and then compared: "/in/./7" would
  // still end up under "/in", yet it isn't allowed. An encoded slash is no ground for refusal by
  // itself, so "a%2Fb" passes, but "..%2Fadmin" doesn't, since decoding it leaves ".." as a
  // segment.
  std::vector<Case> cases = {
      {"https://hooks.example.com", "https://hooks.example.com", true},
      {"https://hooks.example.com", "https://HOOKS.example.com/in?x=1", true},
      {"https://hooks.example.com", "https://hooks.example.com.evil.example/in", false},
      {"https://hooks.example.com", "https://hooks.example.com@evil.example/in", false},
      {"https://hooks.example.com", "https://hooks.example.com:8443/in", false},
      {"https://hooks.example.com", "http://hooks.example.com/in", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in", true},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/42", true},
      {"https://hooks.example.com/in", "https://hooks.example.com/in?key=1", true},
      {"https://hooks.example.com/in", "https://hooks.example.com/inbox", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/IN", false},
      {"https://hooks.example.com/in/", "https://hooks.example.com/in/42", true},
      {"https://hooks.example.com/in/", "https://hooks.example.com/in", false},
      {"ana@example.com", "https://ana@example.com", false},
      {"@example.com", "https://example.com/", false},
      // Dot segments, however written, walk out of the prefix where the server resolves them.
      {"https://hooks.example.com/in", "https://hooks.example.com/in/../inbox", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/%2e%2e/inbox", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/.%2e/inbox", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/%2E./inbox", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/./../admin", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/..", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in//../../x", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/..%2Fadmin", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/..\\admin", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/..;x=1/admin", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/./7", false},
      {"https://hooks.example.com", "https://hooks.example.com/..", false},
      // A URL parser drops tabs and line breaks wherever they are, and blanks and controls at
      // the end, so the dots around them make a segment of their own.
      {"https://hooks.example.com/in", "https://hooks.example.com/in/.\t./admin", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/.\n%2e/admin", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/..\r/admin", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/.. ", false},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/..\x01", false},
      // Dots that make no segment of their own, and dots after the path, are names.
      {"https://hooks.example.com/in", "https://hooks.example.com/in/.well-known/x..y", true},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/...", true},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/7?next=../x#/..", true},
      {"https://hooks.example.com/in", "https://hooks.example.com/in/a%2Fb", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " " + c.url);
    auto pattern = parseAllowPattern(c.pattern, true);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(allowsURL(*pattern, c.url), c.allowed);
  }
}

}  // namespace
}  // namespace odx::commands
