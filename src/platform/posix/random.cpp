/*
 * Fills a buffer from getentropy in pieces, and fails with the system's reason on any error but an
 * interrupted call.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "platform/system_error.h"

namespace odx::platform {

Result<> secureRandomBytes(std::span<unsigned char> out) {
  // getentropy hands out at most 256 bytes a call.
  constexpr size_t mostPerCall = 256;
  for (size_t filled = 0; filled < out.size();) {
    // A 600-byte buffer takes calls of 256, 256 and 88 bytes.
    size_t count = std::min(mostPerCall, out.size() - filled);
    if (getentropy(out.data() + filled, count) != 0) {
      if (errno == EINTR) continue;
      return fail(systemReason(errno));
    }
    filled += count;
  }
  return {};
}

}  // namespace odx::platform
