// The system and processor this build is for, as the User-Agent header names them.
#pragma once

#include <string_view>

namespace odx::platform {

// The operating system's short lower-case name: "linux", "windows", "darwin", ...
std::string_view systemName();

// The processor architecture's short lower-case name as the build target names it: "amd64",
// "arm64", ...
std::string_view processorName();

}  // namespace odx::platform
