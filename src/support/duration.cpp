#include "support/duration.h"

#include <array>
#include <cstdint>
#include <limits>

namespace odx {

namespace {

struct Unit {
  std::string_view name;
  uint64_t nanoseconds;
};

// Longer names first, so that "ms" is not read as "m" and then "s".
constexpr std::array<Unit, 7> kUnits{{
    {"ns", 1},
    {"us", 1'000},
    {"\xc2\xb5s", 1'000},  // µs
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"m", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The digits at the start of text: how many there are, their number and 10 to the power of
// their count. Digits past what 64 bits hold are counted but not read, and make `overflow` true.
struct Digits {
  size_t length = 0;
  uint64_t value = 0;
  uint64_t scale = 1;
  bool overflow = false;
};

Digits leadingDigits(std::string_view text) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  Digits digits;
  for (; digits.length < text.size() && isDigit(text[digits.length]); ++digits.length) {
    const uint64_t digit = static_cast<uint64_t>(text[digits.length] - '0');
    if (digits.overflow || digits.value > (kMax - digit) / 10 || digits.scale > kMax / 10) {
      digits.overflow = true;
      continue;
    }
    digits.value = digits.value * 10 + digit;
    digits.scale *= 10;
  }
  return digits;
}

// Writes value / 10^precision with its fraction, trailing zeros dropped: 1500, 3 gives "1.5".
std::string withFraction(uint64_t value, int precision) {
  uint64_t divisor = 1;
  for (int i = 0; i < precision; ++i) divisor *= 10;
  std::string out = std::to_string(value / divisor);
  uint64_t fraction = value % divisor;
  if (fraction == 0) return out;
  std::string digits = std::to_string(fraction);
  digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  while (digits.back() == '0') digits.pop_back();
  return out + "." + digits;
}

}  // namespace

std::optional<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::nullopt;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t total = 0;
  while (!text.empty()) {
    const Digits whole = leadingDigits(text);
    text.remove_prefix(whole.length);
    Digits fraction;  // digits past 19 of them are too small to count
    if (text.starts_with('.')) {
      text.remove_prefix(1);
      fraction = leadingDigits(text);
      text.remove_prefix(fraction.length);
    }
    if (whole.length == 0 && fraction.length == 0) return std::nullopt;
    if (whole.overflow) return std::nullopt;
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      if (text.starts_with(candidate.name) &&
          (unit == nullptr || candidate.name.size() > unit->name.size())) {
        unit = &candidate;
      }
    }
    if (unit == nullptr) return std::nullopt;
    text.remove_prefix(unit->name.size());
    if (whole.value > kMax / unit->nanoseconds) return std::nullopt;
    uint64_t part = whole.value * unit->nanoseconds;
    // Less than a nanosecond of the fraction is dropped.
    part += static_cast<uint64_t>(static_cast<long double>(fraction.value) * unit->nanoseconds /
                                  fraction.scale);
    if (part > kMax - total) return std::nullopt;
    total += part;
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

std::string formatDuration(std::chrono::nanoseconds length) {
  const int64_t count = length.count();
  if (count == 0) return "0s";
  const bool negative = count < 0;
  // The magnitude of the most negative count still fits in 64 bits unsigned.
  uint64_t ns = negative ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  std::string out;
  if (ns < 1'000) {
    out = std::to_string(ns) + "ns";
  } else if (ns < 1'000'000) {
    out = withFraction(ns, 3) + "\xc2\xb5s";
  } else if (ns < 1'000'000'000) {
    out = withFraction(ns, 6) + "ms";
  } else {
    const uint64_t hours = ns / 3'600'000'000'000;
    const uint64_t minutes = ns / 60'000'000'000 % 60;
    const std::string seconds = withFraction(ns % 60'000'000'000, 9) + "s";
    if (hours > 0) {
      out = std::to_string(hours) + "h" + std::to_string(minutes) + "m" + seconds;
    } else if (minutes > 0) {
      out = std::to_string(minutes) + "m" + seconds;
    } else {
      out = seconds;
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace odx
