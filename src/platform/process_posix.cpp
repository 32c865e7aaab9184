/*
 * Copies the C-style arguments and environment values into strings.
 */
#include "platform/process.h"

#include <cstdlib>

namespace odx::platform {

std::vector<std::string> startProcess(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable comes back empty, just as one set to nothing does.
  return value ? std::string(value) : std::string();
}

bool startedOutsideShell() {
  return false;
}

}  // namespace odx::platform
