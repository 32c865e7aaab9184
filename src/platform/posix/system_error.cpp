#include "platform/system_error.h"

#include <cstring>

#include "support/ascii.h"

namespace odx::platform {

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
  return lowerASCII(reasonText(strerror_r(err, buffer, sizeof buffer), buffer));
}

}  // namespace odx::platform
