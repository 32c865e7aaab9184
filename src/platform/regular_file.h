// Reading a file whose path comes from outside without the risks of whatever may stand at that
// path. A small one (the key file, SSL_CERT_FILE): only a regular file is read, so that a named
// pipe cannot block the program and a device is never acted on by being opened, and never more
// than a set size. One read as it comes (a body or an attachment to send): a regular file or a
// pipe, never a device, which may never end a read. On Windows, what is not a file on a disk
// (or a pipe, where one is read) counts as a device, and the status tells only the kind and the
// size.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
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

// Opens the file at path for reading its bytes as they come, when it is a regular file or a pipe
// (a named pipe, or one that /dev/fd names, as a shell's <(command) gives); what else stands
// there, a folder, a socket or a device (a serial port or a terminal, whose reads may never
// end, the null device), is refused without being read. Only a pipe is waited on as it opens.
std::expected<std::FILE*, FileProblem> openFileOrPipe(const std::string& path);

}  // namespace odx::platform
