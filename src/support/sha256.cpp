/*
 * Computes SHA-256 over input that arrives in pieces, and builds HMAC on top of it. Bytes pass
 * through update, which hands full 64-byte blocks to compress and keeps the remainder in buffer_
 * for the next call. Finish pads through that same update, then reads the digest out of state_.
 * The padding changes the running state, so a new message needs a new object.
 */
#include "support/sha256.h"

#include <algorithm>
#include <bit>

namespace odx {

namespace {

constexpr std::array<uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr size_t kBlockBytes = 64;

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256::compress(const unsigned char* block) {
  std::array<uint32_t, 64> w;
  for (size_t i = 0; i < 16; ++i) {
    // Words are assembled from bytes, highest first, so the result does not depend on the
    // machine's byte order.
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
           uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
  }
  // The 16 message words are stretched to 64, each new one drawn from four earlier ones, so the
  // loop must run upward. Unsigned sums wrap modulo 2^32, as the algorithm requires.
  for (size_t i = 16; i < 64; ++i) {
    uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // These are copies; state_ keeps its old value until the rounds are added to it at the end.
  auto [a, b, c, d, e, f, g, h] = state_;
  for (size_t i = 0; i < 64; ++i) {
    uint32_t s1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
    uint32_t choice = (e & f) ^ (~e & g);
    uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
    uint32_t s0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
    uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = s0 + majority;
    // The variables shift down by one place, from h to a, so each takes its neighbour's value
    // before that is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const std::array<uint32_t, 8> rounds = {a, b, c, d, e, f, g, h};
  for (size_t i = 0; i < 8; ++i) state_[i] += rounds[i];
}

void Sha256::update(std::string_view bytes) {
  length_ += bytes.size();
  auto data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t left = bytes.size();
  if (buffered_ > 0) {
    size_t taken = std::min(left, kBlockBytes - buffered_);
    std::copy_n(data, taken, buffer_.begin() + static_cast<ptrdiff_t>(buffered_));
    buffered_ += taken;
    data += taken;
    left -= taken;
    // The block is still not full, so all input has been taken. Going on would copy zero bytes and
    // reset buffered_, losing what is held.
    if (buffered_ < kBlockBytes) return;
    compress(buffer_.data());
    buffered_ = 0;
  }
  // Whole blocks are hashed straight from the input without passing through buffer_; fewer than 64
  // bytes remain afterwards.
  for (; left >= kBlockBytes; data += kBlockBytes, left -= kBlockBytes) compress(data);
  std::copy_n(data, left, buffer_.begin());
  buffered_ = left;
}

Sha256Digest Sha256::finish() {
  // Taken before padding, because update adds the padding to length_ too.
  const uint64_t bits = length_ * 8;
  // A one bit, zeros up to 8 bytes short of a block's end, then the length in bits.
  static constexpr unsigned char kPadding[kBlockBytes] = {0x80};
  // With 3 bytes held, 53 of padding and 8 of length fill one block; with 60 held, 60 of padding
  // and 8 of length fill two blocks. The padding is thus 1 to 64 bytes, within kPadding.
  size_t padding = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
  update({reinterpret_cast<const char*>(kPadding), padding});
  unsigned char length[8];
  // The length is stored highest byte first, like the message words.
  for (size_t i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  update({reinterpret_cast<const char*>(length), sizeof length});
  Sha256Digest digest;
  for (size_t i = 0; i < 8; ++i) {
    for (size_t j = 0; j < 4; ++j) {
      digest[4 * i + j] = static_cast<unsigned char>(state_[i] >> (24 - 8 * j));
    }
  }
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

Sha256Digest hmacSha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, kBlockBytes> block{};
  // A key of exactly 64 bytes is used as it is; a longer one is replaced by its 32-byte digest.
  // Either way the rest of block stays zero.
  if (key.size() > kBlockBytes) {
    Sha256Digest shortened = sha256(key);
    std::copy(shortened.begin(), shortened.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  auto padded = [&](unsigned char pad) {
    std::array<char, kBlockBytes> keyed;
    for (size_t i = 0; i < kBlockBytes; ++i) keyed[i] = static_cast<char>(block[i] ^ pad);
    return keyed;
  };
  // The inner hash covers the padded key and the message; the outer one covers the key padded
  // differently and the inner digest.
  auto inner = padded(0x36);
  Sha256 innerHash;
  innerHash.update({inner.data(), inner.size()});
  innerHash.update(message);
  Sha256Digest innerDigest = innerHash.finish();
  auto outer = padded(0x5c);
  Sha256 outerHash;
  outerHash.update({outer.data(), outer.size()});
  outerHash.update(digestBytes(innerDigest));
  return outerHash.finish();
}

bool sameDigest(const Sha256Digest& a, const Sha256Digest& b) {
  unsigned char difference = 0;
  // Differing bits gather over all 32 bytes with no early exit, which keeps the running time
  // independent of the contents.
  for (size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

}  // namespace odx
