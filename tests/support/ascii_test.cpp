#include "support/ascii.h"

#include <gtest/gtest.h>

namespace odx {
namespace {

TEST(ASCIITest, OnlyLettersAToZChangeCase) {
  EXPECT_EQ(lowerASCII("Content-Type: X-Trace_42"), "content-type: x-trace_42");
  // Bytes beyond ASCII stay as they are: "Ä" and "É" in UTF-8.
  EXPECT_EQ(lowerASCII("\xC3\x84pfel-\xC3\x89"), "\xC3\x84pfel-\xC3\x89");
  EXPECT_EQ(lowerASCII('@'), '@');
  EXPECT_EQ(lowerASCII('['), '[');
  EXPECT_EQ(upperASCII("starttls/TLS 1.3 `{@\xC3\xA4"), "STARTTLS/TLS 1.3 `{@\xC3\xA4");
}

TEST(ASCIITest, EqualFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  for (const Case& c : {Case{"Retry-After", "retry-after", true}, Case{"HTTPS", "https", true},
                        Case{"", "", true}, Case{"http", "https", false},
                        Case{"\xC3\x84", "\xC3\xA4", false}, Case{"a[", "A{", false}}) {
    SCOPED_TRACE(std::string(c.a) + " ~ " + c.b);
    EXPECT_EQ(equalFoldASCII(c.a, c.b), c.equal);
  }
}

TEST(ASCIITest, AlphanumericIsLettersAndDigitsOnly) {
  for (char c : {'a', 'z', 'A', 'Z', '0', '9'}) EXPECT_TRUE(isAlphanumericASCII(c)) << c;
  // The neighbours of each range, and a byte of a UTF-8 letter.
  for (char c : {'/', ':', '@', '[', '`', '{', '_', '-', ' ', '\xC3'}) {
    EXPECT_FALSE(isAlphanumericASCII(c)) << c;
  }
}

}  // namespace
}  // namespace odx
