// Runs a command and writes to a file its peak resident memory in KiB and the processor time it
// took (user and system, all threads) in microseconds, on one line:
//   peak_rss OUTFILE COMMAND [ARG...]
// Exits with the command's status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peak_rss OUTFILE COMMAND [ARG...]\n");
    return 2;
  }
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
  if (std::FILE* out = std::fopen(argv[1], "w")) {
    long long cpu = 0;
    for (const timeval& part : {usage.ru_utime, usage.ru_stime}) {
      cpu += static_cast<long long>(part.tv_sec) * 1000000 + part.tv_usec;
    }
    std::fprintf(out, "%ld %lld\n", usage.ru_maxrss, cpu);
    std::fclose(out);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
