// The names of the temporary files that a save of the key writes beside it, on every system.
#pragma once

#include <string>
#include <string_view>

namespace odx::platform {

// Temporary files beside the key are named this, then six letters or digits.
inline constexpr std::string_view temporaryPrefix = ".api-key.";

// A path in the folder for a new temporary file: the prefix, then six random letters or digits.
std::string temporaryName(const std::string& folder);

// Whether a file name is one that temporaryName gives.
bool isTemporaryName(std::string_view name);

}  // namespace odx::platform
