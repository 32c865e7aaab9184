/*
 * Fills a buffer with random bytes from getrandom, trying again when a signal interrupts the call.
 */
#include "support/random.h"

#include <sys/random.h>

#include <cerrno>

#include "support/system_error.h"

namespace odx {

Result<> secureRandomBytes(std::span<unsigned char> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(systemReason(errno));
    }
    // A call may give fewer bytes than asked for; the loop then asks for the rest.
    filled += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace odx
