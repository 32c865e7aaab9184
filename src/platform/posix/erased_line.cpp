// Erasing a line rewritten in place when a signal ends the process, and the terminal's width.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

#include "platform/posix/ending_signals.h"
#include "platform/terminal.h"

namespace odx::platform {

namespace {

volatile sig_atomic_t eraseFd = -1;
platform::EndingSignalHandlers lineErasers;
// The erasers alive, and what guards their count and the set-up.
std::mutex erasersMutex;
int erasersAlive = 0;

extern "C" void eraseLineAndResignal(int signal) {
  const int savedErrno = errno;
  if (eraseFd >= 0) {
    // Only what is safe in a signal handler: one write, its result of no use here.
    [[maybe_unused]] ssize_t written = ::write(eraseFd, kEraseLine.data(), kEraseLine.size());
  }
  lineErasers.resignal(signal);
  errno = savedErrno;
}

}  // namespace

std::optional<int> terminalColumns(int fd) {
  winsize size{};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

ErasedLineOnSignal::ErasedLineOnSignal(int fd) {
  std::lock_guard lock(erasersMutex);
  if (erasersAlive++ > 0) return;
  eraseFd = fd;
  lineErasers.install(eraseLineAndResignal);
}

ErasedLineOnSignal::~ErasedLineOnSignal() {
  std::lock_guard lock(erasersMutex);
  if (--erasersAlive > 0) return;
  lineErasers.remove();
  eraseFd = -1;
}

}  // namespace odx::platform
