// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), for the digests and seals the program makes of
// its own data; the program links no cryptographic library of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace odx {

using Sha256Digest = std::array<unsigned char, 32>;

// A digest of bytes that may come in pieces: update with each, then finish once.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  Sha256Digest finish();

 private:
  void compress(const unsigned char* block);

  std::array<uint32_t, 8> state_;
  std::array<unsigned char, 64> buffer_{};
  size_t buffered_ = 0;
  uint64_t length_ = 0;
};

Sha256Digest sha256(std::string_view bytes);

// The HMAC of message under key, which may be of any length.
Sha256Digest hmacSha256(std::string_view key, std::string_view message);

// Whether two digests are equal, in a time that does not depend on where they first differ.
bool sameDigest(const Sha256Digest& a, const Sha256Digest& b);

// A digest's bytes as a text, to be hashed again or compared.
inline std::string_view digestBytes(const Sha256Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace odx
