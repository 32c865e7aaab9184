// A file that lines are only added to, each whole with one write, so that processes appending
// to the same file never interleave their lines: the audit log of the assistant server.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace odx::platform {

class AppendOnlyFile {
 public:
  // Opens path for appending, creating it readable and writable by the user alone (0600) when
  // it does not exist; an existing file keeps its mode. Only a file that no one else could have
  // put there or could change is opened, and nothing else is opened for writing at all: on
  // POSIX systems a regular file of the user's own that no one else may write, in a folder
  // that no one but the user or root may change, reached through no link of another user's
  // (and no link in a folder others may change); on Windows a file on a disk, not a device or
  // a pipe. Fails with the system's reason, or with what is wrong and how to put it right.
  static Result<AppendOnlyFile> open(const std::string& path);

  AppendOnlyFile(AppendOnlyFile&& other) noexcept;
  AppendOnlyFile& operator=(AppendOnlyFile&& other) noexcept;
  AppendOnlyFile(const AppendOnlyFile&) = delete;
  AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;
  ~AppendOnlyFile();

  // Adds line and a line break at the end of the file in one write. Processes may call it at
  // once; within one process, one call at a time. Fails with the system's reason (a write
  // beyond the limit on a file's size fails so too, rather than ending the process by the
  // signal it raises), or when the write was cut short (a full disk, a limit on the file's size):
  // the part written is cut off again where POSIX allows, so that the next line starts where this
  // one would have, and the rest is not written after another's line.
  Result<> appendLine(std::string_view line) const;

 private:
  explicit AppendOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace odx::platform
