// A file that lines are only added to, each whole with one write, so that threads and
// processes appending to the same file never interleave their lines.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace odx::platform {

class AppendOnlyFile {
 public:
  // Opens path for appending, creating it readable and writable by the user alone (0600) when
  // it does not exist; an existing file keeps its mode. Fails with the system's reason.
  static Result<AppendOnlyFile> open(const std::string& path);

  AppendOnlyFile(AppendOnlyFile&& other) noexcept;
  AppendOnlyFile& operator=(AppendOnlyFile&& other) noexcept;
  AppendOnlyFile(const AppendOnlyFile&) = delete;
  AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;
  ~AppendOnlyFile();

  // Adds line and a line break at the end of the file in one write. Safe to call from several
  // threads at once. Fails with the system's reason, or when the write was cut short (a full
  // disk): the rest is not written after another's line.
  Result<> appendLine(std::string_view line) const;

 private:
  explicit AppendOnlyFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace odx::platform
