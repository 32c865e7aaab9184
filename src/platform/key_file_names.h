// What the key file's twins share on every system: the names of the temporary files that a save
// writes beside the key, which of them a save may remove, and the words for a key file that
// cannot be read.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/regular_file.h"
#include "support/error.h"

namespace odx::platform {

// Temporary files beside the key are named this, then six letters or digits.
inline constexpr std::string_view temporaryPrefix = ".api-key.";

// A path in the folder for a new temporary file: the prefix, then six random letters or digits.
std::string temporaryName(const std::string& folder);

// Whether a file name is one that temporaryName gives.
bool isTemporaryName(std::string_view name);

// How long ago a temporary copy must have been last written before a save may delete it. A
// save names its copy and renames it over the key within moments, so a copy this old was left
// by a save that was killed.
inline constexpr std::chrono::minutes staleCopyAge{10};

// The one rule, on every system, for which temporary copies beside the key may be deleted: a
// file under a temporary name, last written staleCopyAge ago or longer. A younger one may
// belong to a save running at the same time, whose rename would fail if its copy went. The
// caller checks that the file is a regular file of the user's own.
bool isStaleCopy(const std::filesystem::path& path);

// What a key file that readRegularFile did not read comes to: none when it is missing or cannot
// be read, else an error that names what stands at the path, or says it holds more than maxBytes.
Result<std::optional<std::string>> unreadKeyFile(const FileProblem& problem,
                                                 const std::string& path, size_t maxBytes);

}  // namespace odx::platform
