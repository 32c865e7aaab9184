// What the POSIX twins share about files that must be the user's own, such as the key file and
// the audit log: whether others may change one, and the commands in messages that put it right,
// written so that they can be pasted. POSIX only, so no Windows twin.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace odx::platform {

// Whether anyone but its owner may write to it: its group or everyone.
inline bool othersMayWrite(const struct stat& info) {
  return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The text as one word for a shell, so that a command in a message can be pasted as it is.
std::string shellWord(std::string_view text);

// The name of the user this process runs as, for a chown command; its number when it has none.
std::string userName();

}  // namespace odx::platform
