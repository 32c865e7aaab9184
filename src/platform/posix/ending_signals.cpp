#include "platform/posix/ending_signals.h"

#include <iterator>

namespace odx::platform {

void EndingSignalHandlers::install(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    installed_[i] = false;
    if (::sigaction(kSignals[i], nullptr, &before_[i]) != 0) continue;
    if (before_[i].sa_handler == SIG_IGN) continue;
    installed_[i] = ::sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

void EndingSignalHandlers::remove() {
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (installed_[i]) ::sigaction(kSignals[i], &before_[i], nullptr);
    installed_[i] = false;
  }
}

void EndingSignalHandlers::resignal(int signal) {
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] == signal) ::sigaction(signal, &before_[i], nullptr);
  }
  ::raise(signal);
}

}  // namespace odx::platform
