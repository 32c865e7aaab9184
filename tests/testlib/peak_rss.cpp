// Runs a command and writes to a file, on one line, its peak resident memory in KiB, the
// processor time it took (user and system, all threads) and its wall time, both in
// microseconds:
//   peak_rss OUTFILE COMMAND [ARG...]
// The wall time is taken by the monotonic clock just before the fork and just after the wait,
// so that nothing of the script around it is counted. Exits with the command's status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

namespace {

long long monotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_rss OUTFILE COMMAND [ARG...]\n");
    return 2;
  }
  long long started = monotonicMicroseconds();
  pid_t child = fork();
  if (child < 0) {
    std::perror("peak_rss: fork");
    return 1;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror("peak_rss: exec");
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) {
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
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
