// Paths given by the user, and files read by them. The program's text is UTF-8 on every system;
// Windows names its files in UTF-16, which these convert to and from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/environment.h"

namespace odx::platform {

std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);

// The last element of a path, trailing separators removed first. On Windows both "\" and "/"
// separate, and a drive ("C:") is not part of the name.
std::string fileNameOf(std::string_view path);

// The per-user folder for caches: on Windows the folder that %LocalAppData% names when it is an
// absolute path, else the one Windows keeps for it in the user's profile; elsewhere
// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache. None when neither names one.
std::optional<std::string> userCacheFolder(const Environment& environment);

// The size of the open file when it is a regular file; none for a pipe or a device.
std::optional<uint64_t> regularFileSize(std::FILE* file);

}  // namespace odx::platform
