/*
 * Maps and compares letters by byte range alone, so the C locale has no influence and UTF-8
 * sequences, whose bytes all lie above 0x7F, stay intact.
 */
#include "support/ascii.h"

#include <algorithm>

namespace odx {

char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerASCII(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = lowerASCII(c);
  return lower;
}

std::string upperASCII(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool isAlphanumericASCII(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  // Given both ends, std::equal also compares lengths: "Host" equals "HOST" but not "HOSTS".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lowerASCII(x) == lowerASCII(y); });
}

}  // namespace odx
