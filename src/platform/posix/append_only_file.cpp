#include "platform/append_only_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/ownership.h"
#include "platform/regular_file.h"
#include "platform/system_error.h"

namespace odx::platform {

namespace {

// More links in a row than this are a loop, as the system counts them.
constexpr int kMostLinks = 40;

// A folder that only its owner may change, the user or root: no one else could put another
// file in the log's place.
Result<> checkFolder(int fd, const std::string& folder) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return fail(systemReason(errno));
  if ((info.st_uid != ::geteuid() && info.st_uid != 0) || othersMayWrite(info)) {
    return fail(fmt::format(
        "others can change the folder {}, so they could put another file in the log's place. "
        "Name a file in a folder of your own, or if the folder is yours, run: chmod go-w {}",
        folder, shellWord(folder)));
  }
  return {};
}

// The file the path names once its links are followed, each one of the user's own or of
// root's and in a folder that no one else may change, so that no one else could point the log
// at a file of the user's (their ~/.bashrc, say).
Result<std::string> followLinks(const std::string& path) {
  std::filesystem::path target = path;
  for (int links = 0;; ++links) {
    struct stat info;
    if (::lstat(target.c_str(), &info) != 0) {
      if (errno == ENOENT) return target.string();  // to be made
      return fail(systemReason(errno));
    }
    if (!S_ISLNK(info.st_mode)) return target.string();
    if (links == kMostLinks) return fail(systemReason(ELOOP));
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
      return fail(fmt::format(
          "{} is a link that belongs to another user, so it may lead to any file of yours. Name "
          "the log itself.",
          target.string()));
    }
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.get() < 0) return fail(systemReason(errno));
    if (auto ok = checkFolder(folderFd.get(), folder.string()); !ok) {
      return std::unexpected(ok.error());
    }
    std::error_code error;
    std::filesystem::path next = std::filesystem::read_symlink(target, error);
    if (error) return fail(systemReason(error.value()));
    target = next.is_absolute() ? next : folder / next;
  }
}

// The log, once open: a regular file of the user's own that no one else may change.
Result<> checkLog(const struct stat& info, const std::string& path) {
  if (!S_ISREG(info.st_mode)) {
    return fail(fmt::format("it is {}, not a file.", fileKindName(info.st_mode)));
  }
  if (info.st_uid != ::geteuid()) {
    return fail(fmt::format(
        "it belongs to another user, who could change what it records. Name a file of your own, "
        "or if it is yours, run: sudo chown {} {}",
        shellWord(userName()), shellWord(path)));
  }
  if (othersMayWrite(info)) {
    return fail(fmt::format(
        "others can change it, so they could forge or remove its lines. If it is yours alone, "
        "run: chmod go-w {}",
        shellWord(path)));
  }
  return {};
}

// Writes all of text at the end of the file or nothing: a line cut short (by a full disk, or
// a limit on the file's size) is cut off again, so that the next line starts on a line of its
// own. The lock keeps other processes' lines from coming between the write and the cut.
Result<> appendWhole(int fd, std::string_view text) {
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return fail(systemReason(errno));
  }
  struct stat before;
  Result<> outcome;
  if (::fstat(fd, &before) != 0) {
    outcome = fail(systemReason(errno));
  } else {
    ssize_t written;
    do {
      written = ::write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
      outcome = fail(systemReason(errno));
    } else if (static_cast<size_t>(written) != text.size()) {
      outcome = fail(fmt::format("only {} of {} bytes were written", written, text.size()));
    }
    if (!outcome && written > 0 && ::ftruncate(fd, before.st_size) != 0) {
      outcome = fail(fmt::format("{}, and cutting them off again failed: {}",
                                 outcome.error().text(), systemReason(errno)));
    }
  }
  ::flock(fd, LOCK_UN);
  return outcome;
}

}  // namespace

Result<AppendOnlyFile> AppendOnlyFile::open(const std::string& path) {
  auto target = followLinks(path);
  if (!target) return std::unexpected(target.error());
  const std::filesystem::path file = *target;
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.get() < 0) return fail(systemReason(errno));
  if (auto ok = checkFolder(folderFd.get(), folder.string()); !ok) {
    return std::unexpected(ok.error());
  }
  // What stands there is looked at before it is opened: a named pipe would block the open, and
  // a device may act on being opened.
  const std::string name = file.filename().string();
  struct stat info;
  if (::fstatat(folderFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (auto ok = checkLog(info, path); !ok) return std::unexpected(ok.error());
  } else if (errno != ENOENT) {
    return fail(systemReason(errno));
  }
  // Without following a link or waiting, in case something else took its place since.
  FileDescriptor fd(::openat(
      folderFd.get(), name.c_str(),
      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(systemReason(errno));
  if (::fstat(fd.get(), &info) != 0) return fail(systemReason(errno));
  if (auto ok = checkLog(info, path); !ok) return std::unexpected(ok.error());
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(systemReason(errno));
  }
  return AppendOnlyFile(fd.release());
}

AppendOnlyFile::AppendOnlyFile(AppendOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

AppendOnlyFile& AppendOnlyFile::operator=(AppendOnlyFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AppendOnlyFile::~AppendOnlyFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<> AppendOnlyFile::appendLine(std::string_view line) const {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole += '\n';
  return appendWhole(fd_, whole);
}

}  // namespace odx::platform
