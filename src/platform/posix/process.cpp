#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

// The C library's list of the process's variables; glibc declares it too, macOS does not.
extern char** environ;

namespace odx::platform {

std::vector<std::string> startProcess(int argc, char** argv) {
  // A standard stream the program was started without keeps its number taken, by /dev/null
  // opened the other way round, so that its reads and writes still fail as on a closed stream:
  // otherwise the next file, socket or event the program opens would get the number, and the
  // output would be written there.
  for (int stream : {0, 1, 2}) {
    if (::fcntl(stream, F_GETFD) == -1 && errno == EBADF) {
      ::open("/dev/null", stream == 0 ? O_WRONLY : O_RDONLY);
    }
  }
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
