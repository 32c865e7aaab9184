// Files without a name, which a process killed while writing one leaves nothing of: where the
// system has them (Linux's O_TMPFILE); each POSIX system's folder says whether it has them.
#pragma once

#include <expected>
#include <string>

namespace odx::platform {

// A new file without a name in folder, open for writing, mode 0600: its descriptor, or -1 where
// the system or the folder's file system has no unnamed files. Fails with the errno when it has
// them but this one could not be made.
std::expected<int, int> openUnnamedFile(const std::string& folder);

// Gives the unnamed file open on fd the name path; false, with errno set, when it could not.
bool nameUnnamedFile(int fd, const std::string& path);

}  // namespace odx::platform
