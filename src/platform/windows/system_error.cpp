#include "platform/system_error.h"

#include <cstring>

#include "support/ascii.h"

namespace odx::platform {

std::string systemReason(int err) {
  // The C runtime keeps the text in a buffer of the calling thread's own.
  return lowerASCII(std::strerror(err));
}

}  // namespace odx::platform
