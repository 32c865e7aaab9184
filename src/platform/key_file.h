// Where the saved API key lives on each system, and how it is read, written and deleted there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/environment.h"
#include "support/error.h"

namespace odx::platform {

// The per-user configuration folder: on Windows the folder that %AppData% names when it is an
// absolute path, else the one Windows keeps for it in the user's profile; elsewhere
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config. None when neither names one.
std::optional<std::string> userConfigFolder(const Environment& environment);

// The key file's content; none when there is no file or it cannot be read. Only a regular file is
// read, never more than maxBytes of it. On POSIX systems only when it and its folder are safe
// from other users: owned by the user and writable by nobody else, and the file readable by
// nobody else (else an error that says how to put it right).
Result<std::optional<std::string>> readKeyFile(const std::string& path, size_t maxBytes);

// Creates the file's folder and its missing parents, and replaces the file with the content in
// one step, so that no reader (and no crash) ever sees half a key: the content is written whole
// to a temporary file beside it, flushed to the disk and renamed over the old file. Saves at the
// same time all succeed, the last to rename its file leaving its key. On POSIX
// systems the folders are 0700 (an existing folder of the user's is closed to everyone else, one
// of another user's refused) and the file 0600; on Windows the folder's own access rules hold.
Result<> writeKeyFile(const std::string& path, std::string_view content);

// Deletes the key file, and copies of the key that saves killed at least staleCopyAge ago
// (platform/key_file_names.h) left beside it; a missing file is success.
Result<> removeKeyFile(const std::string& path);

}  // namespace odx::platform
