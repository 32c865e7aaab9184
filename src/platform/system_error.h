// The operating system's reasons, worded for an error line.
#pragma once

#include <string>

namespace odx::platform {

// The system's text for an errno value, in lower case: "permission denied".
std::string systemReason(int err);

}  // namespace odx::platform
