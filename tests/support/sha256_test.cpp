/*
 * Checks the SHA-256 digest, its keyed HMAC form and the comparison of digests against known
 * results. Computed bytes are turned into hex text before they are compared. Each message is
 * hashed both in one call and in seven-byte pieces, so the incremental path must agree with the
 * one-shot function.
 */
#include "support/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace odx {
namespace {

// Writes two digits per byte, the high four bits first, so 0xba becomes "ba". A smaller bytes
// value gives only the start of the digest; it must not exceed the digest's length.
std::string hex(const Sha256Digest& digest, size_t bytes = 32) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0xf];
  }
  return text;
}

// Turns each pair of hex digits into one byte, "0b" into 11. The loop's bound drops an odd digit
// at the end.
std::string unhex(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

// The examples of FIPS 180-4 (one block, two blocks, a million bytes), the empty message, and
// lengths around the point where the padding needs a block of its own.
TEST(Sha256, DigestsTheStandardsExamplesWholeAndInPieces) {
  // Padding adds at least one byte and an eight-byte length, so 55 bytes still fit in one 64-byte
  // block (55 + 9 = 64) while 56 need a second.
  const std::pair<std::string, std::string> vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const auto& [message, digest] : vectors) {
    // Cut short to keep the million-byte message out of the failure output.
    SCOPED_TRACE(message.substr(0, 60));
    EXPECT_EQ(hex(sha256(message)), digest);
    Sha256 pieces;
    // Seven does not divide 64, so pieces straddle block ends: the tenth covers bytes 63 to 69.
    // The empty message makes no call to update.
    for (size_t at = 0; at < message.size(); at += 7)
      pieces.update(std::string_view(message).substr(at, 7));
    EXPECT_EQ(hex(pieces.finish()), digest);
  }
}

// The test cases of RFC 4231: short and long keys and messages, and a key longer than a block
// (case 5, whose tag is cut to 128 bits, is checked on those bits).
TEST(HmacSha256, SealsTheRfcsTestCases) {
  struct Case {
    std::string key;
    std::string message;
    std::string tag;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(20, '\x0c'), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The "
       "key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Two digits make a byte, so a 32-digit tag checks the first 16 bytes and a 64-digit tag the
    // whole digest.
    EXPECT_EQ(hex(hmacSha256(c.key, c.message), c.tag.size() / 2), c.tag);
  }
}

TEST(HmacSha256, DigestsCompareEqualOnlyWhenEveryByteIs) {
  Sha256Digest a = sha256("a");
  Sha256Digest b = a;
  EXPECT_TRUE(sameDigest(a, b));
  // One flipped bit in the first, a middle or the last byte must be noticed; a comparison that
  // stopped early would miss the last.
  for (size_t i : {size_t{0}, size_t{17}, size_t{31}}) {
    Sha256Digest c = a;
    c[i] ^= 1;
    EXPECT_FALSE(sameDigest(a, c)) << i;
  }
}

}  // namespace
}  // namespace odx
