// The saved API key: one file in the user's configuration folder, ODX_API_KEY before it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/environment.h"
#include "support/error.h"

namespace odx::keyfile {

// The key in force and where it came from: "ODX_API_KEY", the key file's path, or both empty.
struct LoadedKey {
  std::string key;
  std::string source;
};

// The user's configuration folder by the environment given: on Windows the folder that
// %AppData% names; on Linux $XDG_CONFIG_HOME when that is an absolute path, else $HOME/.config;
// when neither can be named, HOME itself, which may be empty.
std::string configFolder(const Environment& environment);

// <configuration folder>/ondrix/api-key; the relative path ondrix/api-key when the folder is
// empty. The functions below keep the key in the file this names.
std::string Path(std::string_view configFolder);

// The most a key file may hold.
inline constexpr size_t maxKeyFileBytes = 64 << 10;

// ODX_API_KEY of the environment exactly as set (when not empty), else the file's content with
// white space around it removed; a missing or unreadable file gives the empty pair. A key file that
// may not be the user's is an error that says how to put it right: one that another user owns or
// that others may change, or that lies in such a folder. So is something other than a regular file
// at the key's path (never opened, so a named pipe cannot hang the read), and a file larger
// than maxKeyFileBytes.
Result<LoadedKey> Load(const Environment& environment, std::string_view configFolder);

// Writes key + "\n" to the key file, creating its folder, and replaces the old file in one step
// so that no reader ever sees half a key (platform/key_file.h tells how on each system: on
// POSIX systems the folder is 0700 and the file 0600). Copies that saves killed at least ten
// minutes ago left are deleted; younger ones may belong to saves running at the same time,
// which all succeed, the last to rename its file leaving its key.
Result<> Store(std::string_view configFolder, std::string_view key);

// Deletes the key file, and copies of the key that saves killed at least ten minutes ago left
// beside it; a missing file is success.
Result<> Forget(std::string_view configFolder);

// A key holding a control character (a line break, say) would split the Authorization header:
// refused with a message that names where it came from.
Result<> checkKey(std::string_view key, std::string_view source);

}  // namespace odx::keyfile
