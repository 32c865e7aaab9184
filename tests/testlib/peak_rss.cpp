// Runs a command and writes to a file, on one line, its peak resident memory in KiB, the
// processor time it took (user and system, all threads) and its wall time, both in
// microseconds:
//   peak_rss OUTFILE COMMAND [ARG...]
// The wall time is taken by the monotonic clock just before the fork and just after the wait,
// so that nothing of the script around it is counted. Exits with the command's status, or 128
// plus the signal that ended it. SIGTERM ends the command with SIGKILL (a time limit run out),
// and its figures are still written. The command runs in a process group of its own, which
// goes whole, whatever the command started, once the command has ended or SIGTERM has come: no
// child of it lives on holding the streams it was given.
//
// The peak is the command's own because this process is small: on Linux a process's peak
// includes what the process it was forked from held at the moment of its exec, so a command
// started straight from a test program of 400 MiB reads back at least 400 MiB.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

long long monotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Waits for the child to end, ending its group first when SIGTERM comes. Only this loop reaps
// the child, so the group that SIGKILL goes to is still the child's.
int waitForChild(pid_t child, const sigset_t& awaited, rusage& usage) {
  for (;;) {
    int signal = sigwaitinfo(&awaited, nullptr);
    if (signal == SIGTERM) {
      kill(-child, SIGKILL);
    } else if (signal == SIGCHLD) {
      // Seen ended but not yet reaped, the child keeps its pid, and so the group its number:
      // what it left running goes first.
      siginfo_t info{};
      if (waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child) {
        kill(-child, SIGKILL);
      }
      int status = 0;
      pid_t ended = wait4(child, &status, WNOHANG, &usage);
      if (ended == child) return status;
      if (ended < 0 && errno != EINTR) return -1;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_rss OUTFILE COMMAND [ARG...]\n");
    return 2;
  }
  // The two signals are taken by sigwaitinfo alone. A SIGCHLD that whoever started this process
  // ignores would reap the child unseen, so it is heeded here; the command gets back the mask
  // and the SIGCHLD handling this process was given.
  sigset_t awaited, given;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGCHLD);
  sigaddset(&awaited, SIGTERM);
  struct sigaction heeded = {};
  struct sigaction givenChild = {};
  heeded.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &heeded, &givenChild);
  sigprocmask(SIG_BLOCK, &awaited, &given);
  const pid_t parent = getpid();
  long long started = monotonicMicroseconds();
  pid_t child = fork();
  if (child < 0) {
    std::perror("peak_rss: fork");
    return 1;
  }
  if (child == 0) {
    // The command does not outlive this process, should it be killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(128 + SIGKILL);
    setpgid(0, 0);
    sigaction(SIGCHLD, &givenChild, nullptr);
    sigprocmask(SIG_SETMASK, &given, nullptr);
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "peak_rss: cannot run %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  // Set on both sides, so that the group is there whichever runs first.
  setpgid(child, child);
  rusage usage{};
  int status = waitForChild(child, awaited, usage);
  if (status < 0) {
    std::perror("peak_rss: wait");
    return 1;
  }
  long long wall = monotonicMicroseconds() - started;
  if (std::FILE* out = std::fopen(argv[1], "w")) {
    long long cpu = 0;
    for (const timeval& part : {usage.ru_utime, usage.ru_stime}) {
      cpu += static_cast<long long>(part.tv_sec) * 1000000 + part.tv_usec;
    }
    std::fprintf(out, "%ld %lld %lld\n", usage.ru_maxrss, cpu, wall);
    std::fclose(out);
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
