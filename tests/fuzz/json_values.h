// What the argument checker promises of a value that passes an "integer" rule, for the fuzz
// targets that hold it to that promise.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

// A number that reads as an int64_t equal to the number written: an integer that fits, or one
// written with a fraction or an exponent that is whole and within 2^53 of 0.
inline bool readsAsInteger(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    return value.get<uint64_t>() <= uint64_t{std::numeric_limits<int64_t>::max()};
  }
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  return std::floor(number) == number && std::abs(number) <= 0x1p53;
}
