#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

namespace odx {
namespace {

TEST(SecureRandomBytes, FillsLargeBuffersWithBytesThatVary) {
  // Large enough that the kernel may hand it over in several pieces.
  std::vector<unsigned char> buffer(1 << 20);
  ASSERT_TRUE(platform::secureRandomBytes(buffer).has_value());
  std::set<unsigned char> seen(buffer.begin(), buffer.end());
  EXPECT_EQ(seen.size(), 256u);

  std::array<unsigned char, 16> a{}, b{};
  ASSERT_TRUE(platform::secureRandomBytes(a).has_value());
  ASSERT_TRUE(platform::secureRandomBytes(b).has_value());
  EXPECT_NE(a, b);
}

TEST(SecureRandomBytes, AnEmptyBufferNeedsNothing) {
  EXPECT_TRUE(platform::secureRandomBytes({}).has_value());
}

}  // namespace
}  // namespace odx
