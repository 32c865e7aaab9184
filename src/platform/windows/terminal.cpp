#include "platform/terminal.h"

#include <windows.h>

#include <mutex>

#include "platform/windows/console.h"
#include "platform/windows/utf16.h"

namespace odx::platform {

namespace {

// The console's mode while echo is off, put back by the handler below when Ctrl+C or a closed
// window ends the process during the read: the console outlives the program and would go on
// hiding what the user types.
std::mutex hiddenReadTurn;
HANDLE restoreHandle = nullptr;
DWORD restoreMode = 0;

BOOL WINAPI restoreConsoleMode(DWORD) {
  if (restoreHandle != nullptr) SetConsoleMode(restoreHandle, restoreMode);
  return FALSE;  // the default handler ends the process as before
}

}  // namespace

bool isTerminal(int fd) {
  return platform::consoleOf(fd) != nullptr;
}

std::expected<std::string, std::string> readHiddenLine(int fd) {
  std::lock_guard turn(hiddenReadTurn);
  HANDLE console = platform::consoleOf(fd);
  DWORD saved;
  if (console == nullptr || !GetConsoleMode(console, &saved)) {
    return std::unexpected(platform::windowsReason(GetLastError()));
  }
  // A line that Enter ends and Ctrl+C interrupts, without echo.
  DWORD hidden =
      (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
  restoreHandle = console;
  restoreMode = saved;
  SetConsoleCtrlHandler(restoreConsoleMode, TRUE);
  if (!SetConsoleMode(console, hidden)) {
    DWORD error = GetLastError();
    SetConsoleCtrlHandler(restoreConsoleMode, FALSE);
    return std::unexpected(platform::windowsReason(error));
  }

  // Read as UTF-16, whatever the console's code page, so that any character typed arrives.
  std::wstring line;
  DWORD error = 0;
  for (;;) {
    wchar_t c;
    DWORD read = 0;
    if (!ReadConsoleW(console, &c, 1, &read, nullptr)) {
      error = GetLastError();
      break;
    }
    if (read == 0 || c == L'\n') break;
    line.push_back(c);
  }
  SetConsoleMode(console, saved);
  SetConsoleCtrlHandler(restoreConsoleMode, FALSE);
  restoreHandle = nullptr;
  if (error != 0) return std::unexpected(platform::windowsReason(error));
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  return platform::narrow(line);
}

}  // namespace odx::platform
