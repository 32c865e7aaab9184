/*
 * Reads integers from text, reporting overflow as a failure instead of wrapping. parseInteger and
 * parseDecimal take off the sign, gather an unsigned magnitude and leave the signed range check to
 * signedValue. parseDecimal gets its magnitude from parseDigits, while parseInteger has its own
 * loop for bases and underscores.
 */
#include "support/numbers.h"

#include <limits>

namespace odx {
namespace {

// The value of a sign and a magnitude, when it fits in int64_t.
std::optional<int64_t> signedValue(uint64_t magnitude, bool negative) {
  // 2^63 is allowed only with a minus sign, where it is the int64_t minimum; negating it as a
  // positive int64_t would overflow.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (magnitude > kLimit || (!negative && magnitude == kLimit)) return std::nullopt;
  if (!negative) return static_cast<int64_t>(magnitude);
  return magnitude == kLimit ? std::numeric_limits<int64_t>::min()
                             : -static_cast<int64_t>(magnitude);
}

}  // namespace

std::expected<int64_t, std::string> parseInteger(std::string_view text) {
  const std::unexpected<std::string> invalid("invalid syntax");
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return invalid;

  unsigned base = 10;
  // A base prefix counts as a digit for the underscore rule, so "0x_1F" is fine. A bare
  // leading 0 selects octal and is itself a digit of the number.
  bool sawDigit = false;
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      case 'o':
      case 'O':
        base = 8;
        break;
      default:
        base = 8;
        break;
    }
    // Only a lettered prefix is removed. In "010" the first 0 stays as a digit and the result is
    // 8, while "08" fails because 8 is not an octal digit.
    if (base != 8 || text[1] == 'o' || text[1] == 'O') {
      text.remove_prefix(2);
      sawDigit = true;
    }
  }

  uint64_t value = 0;
  bool overflow = false;
  bool digits = false;
  bool lastUnderscore = false;
  for (char c : text) {
    if (c == '_') {
      if (!sawDigit || lastUnderscore) return invalid;
      lastUnderscore = true;
      continue;
    }
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'z') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return invalid;
    }
    if (digit >= base) return invalid;
    // Overflow is noted rather than returned at once, so "invalid syntax" wins when a bad
    // character follows.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / base) overflow = true;
    value = value * base + digit;
    sawDigit = digits = true;
    lastUnderscore = false;
  }
  // sawDigit is already true after "0x", so a separate flag is needed to tell that no real digit
  // came.
  if (!digits || lastUnderscore) return invalid;

  // A wrapped value could look in range, hence the overflow flag is tested as well.
  const std::optional<int64_t> signedInteger = signedValue(value, negative);
  if (overflow || !signedInteger) return std::unexpected<std::string>("value out of range");
  return *signedInteger;
}

std::optional<uint64_t> parseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying: with 1844674407370955161 read so far, a next digit of 5 still
    // fits and 6 does not.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<int64_t> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A sign alone, or a second sign, fails here because parseDigits accepts digits only.
  const std::optional<uint64_t> magnitude = parseDigits(text);
  if (!magnitude) return std::nullopt;
  return signedValue(*magnitude, negative);
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace odx
