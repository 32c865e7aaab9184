// A Windows handle that closes itself: what the Windows twins open and must not leak on any way
// out. For the Windows twins only.
#pragma once

#include <windows.h>

#include <memory>

namespace odx::platform {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace odx::platform
