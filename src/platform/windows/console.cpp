/*
 * Finds the console behind a descriptor by asking for its console mode, which files and pipes
 * lack.
 */
#include "platform/windows/console.h"

#include <io.h>

namespace odx::platform {

HANDLE consoleOf(int fd) {
  if (fd < 0) return nullptr;
  auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
  return handle;
}

}  // namespace odx::platform
