// Running the built programs from tests: once to completion with captured output, or in the
// background (a server) until the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace odx::testlib {

struct ProcessResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
  long peakKiB = 0;  // the most memory it held at once (resident), in KiB: its own alone
  std::chrono::milliseconds elapsed{0};
};

// Environment changes for a child: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs program with args, writing input to its standard input, and waits for it; with a time
// limit, a program still running then is killed (status 128 + SIGKILL).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = "", const EnvChanges& env = {},
                         std::chrono::milliseconds timeLimit = {});

// A program that runs until this object goes away (then SIGTERM, and SIGKILL if it lingers).
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const EnvChanges& env = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The first line the program writes to its standard output, without the line feed; empty when
  // it ends or stays silent for timeoutSeconds.
  std::string firstLine(int timeoutSeconds = 10);

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
};

}  // namespace odx::testlib
