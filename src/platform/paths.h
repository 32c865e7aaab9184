// Paths given by the user, and files read by them. The program's text is UTF-8 on every system;
// Windows names its files in UTF-16, which these convert to and from.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace odx::platform {

std::filesystem::path pathFromUtf8(std::string_view text);
std::string utf8FromPath(const std::filesystem::path& path);

// The last element of a path, trailing separators removed first. On Windows both "\" and "/"
// separate, and a drive ("C:") is not part of the name.
std::string fileNameOf(std::string_view path);

// The file opened for reading its bytes, or null with errno set.
std::FILE* openForReading(const std::string& path);

// The size of the open file when it is a regular file; none for a pipe or a device.
std::optional<uint64_t> regularFileSize(std::FILE* file);

}  // namespace odx::platform
