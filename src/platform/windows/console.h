// The Windows console behind a C file descriptor. For the Windows twins only.
#pragma once

#include <windows.h>

namespace odx::platform {

// The console handle that fd writes to or reads from; null when fd is not a console (a pipe,
// a file, or no descriptor at all).
HANDLE consoleOf(int fd);

}  // namespace odx::platform
