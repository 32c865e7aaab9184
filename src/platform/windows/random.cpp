/*
 * Fills a buffer from the system's preferred random generator, in pieces because one call counts
 * its bytes in a 32-bit ULONG.
 */
#include "platform/random.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <fmt/format.h>

#include <algorithm>
#include <climits>

namespace odx::platform {

Result<> secureRandomBytes(std::span<unsigned char> out) {
  for (size_t filled = 0; filled < out.size();) {
    auto count = static_cast<ULONG>(std::min<size_t>(out.size() - filled, ULONG_MAX));
    NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + filled, count, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // A negative NTSTATUS is a failure; out may then be partly filled, so its content must not be
    // used.
    if (status < 0) {
      return fail(fmt::format("the system's random source failed (status {:#010x})",
                              static_cast<unsigned long>(status)));
    }
    filled += count;
  }
  return {};
}

}  // namespace odx::platform
