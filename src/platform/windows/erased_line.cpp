// Erasing a line rewritten in place when Ctrl+C or a closed window ends the process, and the
// console's width, on the Windows console. The console reads the erasing escape once it is told
// to process such sequences, which it is for as long as the line is being rewritten.
#include <windows.h>

#include <mutex>

#include "platform/terminal.h"
#include "platform/windows/console.h"

namespace odx::platform {

namespace {

HANDLE eraseHandle = nullptr;
DWORD modeBefore = 0;
// The erasers alive, and what guards their count and the set-up.
std::mutex erasersMutex;
int erasersAlive = 0;

BOOL WINAPI eraseLineOnCtrl(DWORD) {
  if (eraseHandle != nullptr) {
    DWORD written = 0;
    WriteConsoleA(eraseHandle, kEraseLine.data(), static_cast<DWORD>(kEraseLine.size()), &written,
                  nullptr);
    SetConsoleMode(eraseHandle, modeBefore);
  }
  return FALSE;  // the default handler ends the process as before
}

}  // namespace

std::optional<int> terminalColumns(int fd) {
  HANDLE console = platform::consoleOf(fd);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info)) return std::nullopt;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  if (width <= 0) return std::nullopt;
  return width;
}

ErasedLineOnSignal::ErasedLineOnSignal(int fd) {
  std::lock_guard lock(erasersMutex);
  if (erasersAlive++ > 0) return;
  HANDLE console = platform::consoleOf(fd);
  if (console == nullptr || !GetConsoleMode(console, &modeBefore)) return;
  SetConsoleMode(console,
                 modeBefore | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  eraseHandle = console;
  SetConsoleCtrlHandler(eraseLineOnCtrl, TRUE);
}

ErasedLineOnSignal::~ErasedLineOnSignal() {
  std::lock_guard lock(erasersMutex);
  if (--erasersAlive > 0 || eraseHandle == nullptr) return;
  SetConsoleCtrlHandler(eraseLineOnCtrl, FALSE);
  SetConsoleMode(eraseHandle, modeBefore);
  eraseHandle = nullptr;
}

}  // namespace odx::platform
