// The integer readers: parseInteger (flag values), parseDecimal and parseDigits (header values,
// ids, fixed-width fields) and hexDigitValue, each held against the standard library's reading
// of the same text.
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "support/numbers.h"

namespace {

using namespace odx;

bool allDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The value of text read by std::from_chars as a whole, or nothing.
template <class T>
std::optional<T> fromChars(std::string_view text, int base = 10) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An optional sign, then decimal digits only.
std::optional<int64_t> referenceDecimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !allDigits(digits)) return std::nullopt;
  // from_chars takes a minus sign but not a plus.
  return fromChars<int64_t>(text[0] == '+' ? text.substr(1) : text);
}

void checkInteger(std::string_view text) {
  auto value = parseInteger(text);
  if (!value) {
    FUZZ_CHECK(value.error() == "invalid syntax" || value.error() == "value out of range");
    return;
  }
  // What it read, written in any base it takes, reads back as the same value.
  FUZZ_CHECK(parseInteger(std::to_string(*value)) == *value);
  const bool negative = *value < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(*value) : *value;
  char hex[32];
  auto end = std::to_chars(hex, hex + sizeof hex, magnitude, 16).ptr;
  FUZZ_CHECK(parseInteger((negative ? "-0x" : "0x") + std::string(hex, end)) == *value);
  // Plain decimal, without a leading zero or an underscore, is read as parseDecimal reads it.
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (!digits.empty() && digits[0] != '0' && allDigits(digits)) {
    FUZZ_CHECK(parseDecimal(text) == *value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkInteger(text);
  FUZZ_CHECK(parseDecimal(text) == referenceDecimal(text));
  const std::optional<uint64_t> reference =
      !text.empty() && allDigits(text) ? fromChars<uint64_t>(text) : std::nullopt;
  FUZZ_CHECK(parseDigits(text) == reference);
  for (char c : text) {
    const int digit = hexDigitValue(c);
    const auto byte = static_cast<unsigned char>(c);
    FUZZ_CHECK(std::isxdigit(byte) ? digit == fromChars<int>(std::string_view(&c, 1), 16)
                                   : digit == -1);
  }
  return 0;
}
