// The saved API key: one file in the user's configuration folder, ODX_API_KEY before it.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace odx::keyfile {

// The key in force and where it came from: "ODX_API_KEY", the key file's path, or both empty.
struct LoadedKey {
  std::string key;
  std::string source;
};

// <configuration folder>/ondrix/api-key. On Linux the folder is $XDG_CONFIG_HOME when it is an
// absolute path, else $HOME/.config; when neither can be named, HOME itself, and when HOME is
// empty too, the relative path ondrix/api-key.
std::string Path();

// ODX_API_KEY exactly as set (when not empty), else the file's content with white space
// around it removed; a missing or unreadable file gives the empty pair.
LoadedKey Load();

// Creates the folder (and missing parents) 0700 and writes key + "\n" 0600, replacing the old
// file in one step so that no reader ever sees half a key.
Result<> Store(std::string_view key);

// Deletes the key file; a missing file is success.
Result<> Forget();

// A key holding a control character (a line break, say) would split the Authorization header:
// refused with a message that names where it came from.
Result<> checkKey(std::string_view key, std::string_view source);

}  // namespace odx::keyfile
