#include "platform/posix/unnamed_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace odx::platform {

std::expected<int, int> openUnnamedFile(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // What a kernel or a file system without unnamed files answers.
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return -1;
  return std::unexpected(errno);
}

bool nameUnnamedFile(int fd, const std::string& path) {
  // Linking through /proc needs no privilege, unlike linking the descriptor itself.
  std::string self = fmt::format("/proc/self/fd/{}", fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace odx::platform
