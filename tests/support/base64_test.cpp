#include "support/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace odx {
namespace {

// The test vectors of RFC 4648, and bytes beyond ASCII that need "+" and "/".
const std::pair<std::string, std::string> kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xfb\xff\x00\xfe", 4), "+/8A/g=="},
};

TEST(Base64, EncodesWholeOrInPiecesOfThreeBytes) {
  for (const auto& [bytes, text] : kVectors) {
    SCOPED_TRACE(text);
    std::string whole;
    appendBase64(whole, bytes);
    EXPECT_EQ(whole, text);
    EXPECT_EQ(base64Length(bytes.size()), text.size());
    std::string pieces = "x";
    for (size_t at = 0; at < bytes.size(); at += 3) appendBase64(pieces, bytes.substr(at, 3));
    EXPECT_EQ(pieces, "x" + text);
  }
}

TEST(Base64, DecodedSizeOnlyOfPaddedStandardText) {
  for (const auto& [bytes, text] : kVectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(base64DecodedSize(text), bytes.size());
  }
  for (std::string_view bad :
       {"Zg", "Zg=", "Zm9v\n", "Zm9", "====", "Z===", "Zg==Zg==", "-_8A", "Zm 9", "Zm9v=Zg="}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(base64DecodedSize(bad), std::nullopt);
  }
}

TEST(Base64, DecodesOnlyTheTextItWouldWrite) {
  for (const auto& [bytes, text] : kVectors) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decodeBase64(text), bytes);
  }
  // Bits left over in the last group that are not zero: another text for the same bytes.
  for (std::string_view bad : {"Zh==", "Zm9=", "Zm8/Zh==", "Zg", "Zm9v\n", "-_8A", "Zg==Zg=="}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(decodeBase64(bad), std::nullopt);
  }
}

}  // namespace
}  // namespace odx
