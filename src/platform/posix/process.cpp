#include "platform/process.h"

#include <unistd.h>

#include <csignal>

// The C library's list of the process's variables; glibc declares it too, macOS does not.
extern char** environ;

namespace odx::platform {

std::vector<std::string> startProcess(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

Environment processEnvironment() {
  size_t count = 0;
  while (environ[count] != nullptr) ++count;
  Environment environment;
  // From the last to the first, so that the first of a name set twice is what stays.
  for (size_t i = count; i-- > 0;) {
    std::string_view variable(environ[i]);
    size_t equals = variable.find('=');
    if (equals == std::string_view::npos) continue;
    environment.set(std::string(variable.substr(0, equals)),
                    std::string(variable.substr(equals + 1)));
  }
  return environment;
}

void ignoreBrokenPipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

bool startedOutsideShell() {
  return false;
}

}  // namespace odx::platform
