/*
 * Checks how text is escaped for request URLs: in a path segment, bytes outside a small allowed
 * set become %XX, while a query string lists its parameters in name order and writes a space as +.
 * One test sends escaped paths through a session to the fixture's server and compares what
 * arrives.
 */
#include "httpapi/url_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "httpapi/session_fixtures.h"

namespace odx::httpapi {
namespace {

TEST_F(SessionTest, PathsGoOutAsEscaped) {
  struct Case {
    std::string segment;
    std::string wire;
  };
  const Case cases[] = {
      {"a/b c", "/domains/a%2Fb%20c"},
      {"..", "/domains/%2E%2E"},
      {"x?y#z", "/domains/x%3Fy%23z"},
  };
  Session session = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.segment);
    server_.clearRequests();
    server_.on("GET", c.wire).reply(200, "{}");
    (void)session.Read("/domains/" + escapePathSegment(c.segment));
    auto sent = server_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, c.wire);
  }
}

TEST(EscapeTest, PathSegment) {
  // A segment that is exactly one or two dots gets them escaped, since URL handling would resolve
  // it as a relative step; "..." and ".a." keep theirs.
  const std::pair<std::string, std::string> cases[] = {
      {"example.com", "example.com"},
      {"AZaz09-_.~$&+:=@", "AZaz09-_.~$&+:=@"},
      {"a/b;c,d?e f", "a%2Fb%3Bc%2Cd%3Fe%20f"},
      {"%", "%25"},
      {"\xc3\xa9", "%C3%A9"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "..."},
      {".a.", ".a."},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escapePathSegment(in), out) << in;
}

TEST(EscapeTest, Query) {
  EXPECT_EQ(encodeQuery({}), "");
  EXPECT_EQ(encodeQuery({{"query", "a b&c=d"}, {"limit", "250"}, {"Cursor", "x/y~z"}}),
            "Cursor=x%2Fy~z&limit=250&query=a+b%26c%3Dd");
  EXPECT_EQ(encodeQuery({{"q", "\xc3\xa9+%"}}), "q=%C3%A9%2B%25");
}

}  // namespace
}  // namespace odx::httpapi
