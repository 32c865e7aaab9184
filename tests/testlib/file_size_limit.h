// A limit on the size of the files the process writes, for tests of what a full disk does: a
// write that would go past it is cut short, and one that starts there fails ("file too large").
// POSIX only.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace odx::testlib {

// Runs work with the limit at `bytes`, the signal that such a write raises ignored so that it
// fails instead of ending the process; both are put back after. Returns what work returns.
template <class Work>
auto withFileSizeLimit(rlim_t bytes, Work work) {
  rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limited);
  auto result = work();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  return result;
}

}  // namespace odx::testlib
