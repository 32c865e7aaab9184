// Reading a small file whose path comes from outside (the key file, SSL_CERT_FILE) without the
// risks of whatever may stand at that path: only a regular file is read, so that a named pipe
// cannot block the program and a device is never acted on by being opened, and never more
// than a set size. On Windows, what is not a file on a disk counts as a device, and the status
// tells only the kind and the size.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace odx::platform {

// Why a file was not read.
struct FileProblem {
  enum class Kind {
    unreadable,  // missing, or it could not be opened or read: err says why
    notAFile,    // something other than a regular file stands there: mode says what
    tooLarge,    // it holds more than the most asked for
  };
  Kind kind;
  int err = 0;
  mode_t mode = 0;
};

// What stands at a path that is not a regular file, in words for a message: "a folder",
// "a named pipe", "a socket", "a device", or "not a regular file".
std::string_view fileKindName(mode_t mode);

// A file's whole content, and the status of the file that was read.
struct RegularFile {
  std::string content;
  struct stat info;
};

// Reads the regular file at path (a link is followed) when it holds at most maxBytes. What
// stands at the path is looked at before it is opened, and again once it is, without waiting:
// something that took its place in between is not read either.
std::expected<RegularFile, FileProblem> readRegularFile(const std::string& path, size_t maxBytes);

}  // namespace odx::platform
