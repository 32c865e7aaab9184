/*
 * Names the system for Linux builds, as a fixed string literal.
 */
#include "platform/system.h"

namespace odx::platform {

std::string_view systemName() {
  return "linux";
}

}  // namespace odx::platform
