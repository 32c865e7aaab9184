/*
 * Checks which byte strings count as an HTTP token and which as a header value. Two tables pair a
 * text with the expected verdict; tokens are the stricter kind, while values also admit blanks,
 * tabs, bytes beyond ASCII and the empty text.
 */
#include "support/http_syntax.h"

#include <gtest/gtest.h>

namespace odx {
namespace {

TEST(HTTPSyntax, Tokens) {
  struct Case {
    std::string_view text;
    bool token;
  };
  const Case cases[] = {
      {"GET", true},
      {"Idempotency-Key", true},
      {"x!#$%&'*+-.^_`|~9", true},
      {"", false},
      {"Bad Name", false},
      {"Name:", false},
      {"a\tb", false},
      {"a\r\nb", false},
      {"(comment)", false},
      {"\"quoted\"", false},
      {"a/b", false},
      // A letter beyond ASCII is no letter here: "é" in UTF-8 and in Latin-1.
      {"caf\xC3\xA9", false},
      {"caf\xE9", false},
  };
  for (const Case& c : cases) {
    // Printed in escaped form so that control bytes stay readable in the failure output.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(isHTTPToken(c.text), c.token);
  }
}

TEST(HTTPSyntax, HeaderValues) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view text;
    bool value;
  };
  // The NUL row needs the sv suffix, as a plain literal would be cut at the NUL.
  const Case cases[] = {
      {"", true},
      {"Bearer key-123", true},
      {"a\tb", true},
      {"caf\xC3\xA9 \xFF", true},
      {"a\r\nX-Injected: 1", false},
      {"a\nb", false},
      {"a\rb", false},
      {"a\0b"sv, false},
      {"a\x7F", false},
      {"\x1F", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(isHTTPHeaderValue(c.text), c.value);
  }
}

}  // namespace
}  // namespace odx
