// The operating system's cryptographically secure random source, behind one seam so that a
// test can hand chosen bytes to whatever draws from it.
#pragma once

#include <functional>
#include <span>

#include "support/error.h"

namespace odx::platform {

// Fills the whole buffer, or fails with the system's reason.
using RandomSource = std::function<Result<>(std::span<unsigned char> out)>;

// The system's source: getentropy on POSIX systems (which blocks only until the kernel's pool
// has been seeded at boot), BCryptGenRandom on Windows.
Result<> secureRandomBytes(std::span<unsigned char> out);

}  // namespace odx::platform
