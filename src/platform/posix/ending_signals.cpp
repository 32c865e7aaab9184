#include "platform/posix/ending_signals.h"

#include <iterator>

namespace odx::platform {

namespace {

// The signals that end the program unless it handles them, and that come from outside it. The
// faults of the program itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) are left to
// whoever reports them, such as a sanitizer or a debugger.
constexpr int kNamedEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGABRT, SIGUSR1,   SIGUSR2, SIGPIPE,
    SIGALRM,   SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Calls f with each ending signal: the named ones, and the real-time signals, whose numbers the
// C library sets when the program starts.
template <class F>
void forEachEndingSignal(F f) {
  for (int signal : kNamedEndingSignals) f(signal);
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) f(signal);
#endif
}

}  // namespace

void EndingSignalHandlers::install(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  forEachEndingSignal([&](int signal) { sigaddset(&action.sa_mask, signal); });
  forEachEndingSignal([&](int signal) {
    installed_[signal] = false;
    if (::sigaction(signal, nullptr, &before_[signal]) != 0) return;
    if (before_[signal].sa_handler == SIG_IGN) return;
    installed_[signal] = ::sigaction(signal, &action, nullptr) == 0;
  });
}

void EndingSignalHandlers::remove() {
  for (int signal = 0; signal < static_cast<int>(std::size(installed_)); ++signal) {
    if (installed_[signal]) ::sigaction(signal, &before_[signal], nullptr);
    installed_[signal] = false;
  }
}

void EndingSignalHandlers::resignal(int signal) {
  if (signal > 0 && signal < static_cast<int>(std::size(installed_)) && installed_[signal]) {
    ::sigaction(signal, &before_[signal], nullptr);
  }
  ::raise(signal);
}

}  // namespace odx::platform
