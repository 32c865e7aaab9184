// Erasing a line rewritten in place when a signal ends the process, and the terminal's width.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>

#include "platform/terminal.h"

namespace odx::terminal {

namespace {

constexpr int kSignalsThatEnd[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile sig_atomic_t eraseFd = -1;
struct sigaction actionsBefore[std::size(kSignalsThatEnd)];
bool eraserInstalled[std::size(kSignalsThatEnd)];

extern "C" void eraseLineAndResignal(int signal) {
  const int savedErrno = errno;
  if (eraseFd >= 0) {
    // Only what is safe in a signal handler: one write, its result of no use here.
    [[maybe_unused]] ssize_t written = ::write(eraseFd, kEraseLine.data(), kEraseLine.size());
  }
  for (size_t i = 0; i < std::size(kSignalsThatEnd); ++i) {
    if (kSignalsThatEnd[i] == signal) ::sigaction(signal, &actionsBefore[i], nullptr);
  }
  // Delivered once this handler returns, with the action the program had before.
  ::raise(signal);
  errno = savedErrno;
}

}  // namespace

std::optional<int> columns(int fd) {
  winsize size{};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

ErasedLineOnSignal::ErasedLineOnSignal(int fd) {
  eraseFd = fd;
  struct sigaction action = {};
  action.sa_handler = eraseLineAndResignal;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignalsThatEnd); ++i) {
    eraserInstalled[i] = false;
    if (::sigaction(kSignalsThatEnd[i], nullptr, &actionsBefore[i]) != 0) continue;
    // A signal the program ignores (nohup) stays ignored.
    if (actionsBefore[i].sa_handler == SIG_IGN) continue;
    eraserInstalled[i] = ::sigaction(kSignalsThatEnd[i], &action, nullptr) == 0;
  }
}

ErasedLineOnSignal::~ErasedLineOnSignal() {
  for (size_t i = 0; i < std::size(kSignalsThatEnd); ++i) {
    if (eraserInstalled[i]) ::sigaction(kSignalsThatEnd[i], &actionsBefore[i], nullptr);
  }
  eraseFd = -1;
}

}  // namespace odx::terminal
