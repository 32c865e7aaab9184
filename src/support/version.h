#pragma once

#include <string_view>

namespace odx {

// The program's version: shown by --version, sent in the User-Agent, given as the assistant
// server's version.
inline constexpr std::string_view Version = ONDRIX_VERSION;

}  // namespace odx
