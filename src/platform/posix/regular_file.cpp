#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/file_descriptor.h"

namespace odx::platform {

namespace {

std::unexpected<FileProblem> problem(FileProblem::Kind kind, int err = 0, mode_t mode = 0) {
  return std::unexpected(FileProblem{kind, err, mode});
}

}  // namespace

std::string_view fileKindName(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

std::expected<RegularFile, FileProblem> readRegularFile(const std::string& path, size_t maxBytes) {
  using Kind = FileProblem::Kind;
  RegularFile file;
  // A named pipe would block the open or the read, and a device may act on being opened:
  // neither is opened.
  if (::stat(path.c_str(), &file.info) != 0) return problem(Kind::unreadable, errno);
  if (!S_ISREG(file.info.st_mode)) return problem(Kind::notAFile, 0, file.info.st_mode);
  // Without waiting, in case something other than a file took its place since.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return problem(Kind::unreadable, errno);
  if (::fstat(fd.get(), &file.info) != 0) return problem(Kind::unreadable, errno);
  if (!S_ISREG(file.info.st_mode)) return problem(Kind::notAFile, 0, file.info.st_mode);
  if (static_cast<unsigned long long>(file.info.st_size) > maxBytes) {
    return problem(Kind::tooLarge);
  }
  // The size is checked again as the file is read: it may grow meanwhile.
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return problem(Kind::unreadable, errno);
    if (n == 0) return file;
    file.content.append(buffer, static_cast<size_t>(n));
    if (file.content.size() > maxBytes) return problem(Kind::tooLarge);
  }
}

std::expected<std::FILE*, FileProblem> openFileOrPipe(const std::string& path) {
  using Kind = FileProblem::Kind;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return problem(Kind::unreadable, errno);
  const bool pipe = S_ISFIFO(info.st_mode);
  if (!pipe && !S_ISREG(info.st_mode)) return problem(Kind::notAFile, 0, info.st_mode);
  // A named pipe's open waits for its writer, as it should; anything else is opened without
  // waiting, in case a device took the file's place since.
  FileDescriptor fd(
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (pipe ? 0 : O_NONBLOCK)));
  if (fd.get() < 0) return problem(Kind::unreadable, errno);
  if (::fstat(fd.get(), &info) != 0) return problem(Kind::unreadable, errno);
  if (!S_ISFIFO(info.st_mode) && !S_ISREG(info.st_mode)) {
    return problem(Kind::notAFile, 0, info.st_mode);
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return problem(Kind::unreadable, errno);
  }
  std::FILE* file = ::fdopen(fd.get(), "rb");
  if (file == nullptr) return problem(Kind::unreadable, errno);
  fd.release();
  return file;
}

}  // namespace odx::platform
