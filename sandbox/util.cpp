/*
 * Makes random text and rewrites client text for the rest of the sandbox. Randomness enters only
 * through randomHex, which randomBase32 builds on, so both throw when the source fails. The text
 * helpers keep no state, and percentDecode reports bad input by its result, not by an exception.
 */
#include "sandbox/util.h"

#include <fmt/format.h>

#include <stdexcept>
#include <vector>

#include "platform/random.h"
#include "support/numbers.h"
#include "support/rfc3339.h"

namespace odx::sandbox {

std::string rfc3339(Clock::time_point when) {
  return formatRFC3339(Clock::to_time_t(when), 0);
}

std::string randomHex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  if (!platform::secureRandomBytes(raw)) {
    // Without a secure source there is no safe key or token to hand out; the program
    // cannot do its job, and main reports this before serving anything.
    throw std::runtime_error("the secure random source is unavailable");
  }
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char c : raw) hex += fmt::format("{:02x}", c);
  return hex;
}

std::string randomBase32(size_t length) {
  static constexpr std::string_view alphabet = "0123456789abcdefghjkmnpqrstvwxyz";
  // One random byte, so two hex digits, is drawn per output character. The digits "2b" are 43, and
  // 43 % 32 = 11 picks 'b'.
  std::string hex = randomHex(length);
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    // 256 is a multiple of 32, so every character is as likely as every other.
    int byte = hexDigitValue(hex[i * 2]) * 16 + hexDigitValue(hex[i * 2 + 1]);
    out += alphabet[static_cast<size_t>(byte) % alphabet.size()];
  }
  return out;
}

bool containsFoldASCII(std::string_view text, std::string_view part) {
  return lowerASCII(text).find(lowerASCII(part)) != std::string::npos;
}

// Only exactly 1 takes the singular, so zero reads "0 domains".
std::string countText(int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

bool percentDecode(std::string_view text, bool plusIsBlank, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // A "%" too near the end gives -1 here and is refused like a wrong digit. On false, out
      // still holds what was decoded before it.
      int hi = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
      int lo = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

std::string printablePath(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // A "%" passes through as it is: "%20" and a blank both come out as "%20", so the result can't
  // be decoded back with certainty.
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace odx::sandbox
