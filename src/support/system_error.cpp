#include "support/system_error.h"

#include <cctype>
#include <cstring>

namespace odx {

namespace {

// Glibc offers two strerror_r variants; each of these overloads serves one of them.
[[maybe_unused]] const char* reasonText(char* result, const char*) {
  return result;
}
[[maybe_unused]] const char* reasonText(int, const char* buffer) {
  return buffer;
}

}  // namespace

std::string systemReason(int err) {
  char buffer[256] = {};
  std::string text = reasonText(strerror_r(err, buffer, sizeof buffer), buffer);
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace odx
