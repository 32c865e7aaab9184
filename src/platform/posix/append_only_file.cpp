#include "platform/append_only_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <deque>
#include <filesystem>
#include <utility>
#include <vector>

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

// How the walk to the log holds each folder on the way: for looking up names in it, which
// needs no right to list it where the system has such a way.
#ifdef O_PATH
constexpr int kFolderOnTheWay = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderOnTheWay = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Where the log is to be: the folder that holds it, open, its path as the user would write it,
// and the log's name in it.
struct LogPlace {
  FileDescriptor folder;
  std::string folderPath;
  std::string name;
};

std::string folderText(const std::filesystem::path& folder) {
  return folder.empty() ? std::string(".") : folder.string();
}

// What the link at name in folder leads to.
Result<std::filesystem::path> readLinkAt(int folder, const std::string& name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlinkat(folder, name.c_str(), target.data(), target.size());
    if (length < 0) return fail(systemReason(errno));
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      return std::filesystem::path(target);
    }
    target.resize(target.size() * 2);
  }
}

// Walks the path a name at a time, each from the folder before it, to the log's place. Each
// link on the way, at the log's name or at a folder on the way to it, is followed only when it
// is the user's own or root's and stands in a folder that only they may change, so that no one
// else could point the log at a file of the user's (their ~/.bashrc, say); and as each step
// starts from the folder the step before it opened, nothing swapped in behind a check is used.
Result<LogPlace> reachLog(const std::string& path) {
  namespace fs = std::filesystem;
  std::deque<std::string> names;
  // The names of p, to be walked before those still waiting.
  auto walkFirst = [&](const fs::path& p) {
    std::vector<std::string> parts;
    for (const fs::path& part : p.relative_path()) parts.push_back(part.string());
    names.insert(names.begin(), parts.begin(), parts.end());
  };
  fs::path at = fs::path(path).is_absolute() ? fs::path("/") : fs::path();
  FileDescriptor folder(::open(at.empty() ? "." : "/", kFolderOnTheWay));
  if (folder.get() < 0) return fail(systemReason(errno));
  walkFirst(path);
  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    names.pop_front();
    if (name.empty() || name == ".") continue;
    struct stat info;
    if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && names.empty()) {
        return LogPlace{std::move(folder), folderText(at), name};  // to be made
      }
      return fail(systemReason(errno));
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMostLinks) return fail(systemReason(ELOOP));
      if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return fail(fmt::format(
            "{} is a link that belongs to another user, so it may lead to any file of yours. "
            "Name the log itself.",
            (at / name).string()));
      }
      if (auto ok = checkFolder(folder.get(), folderText(at)); !ok) {
        return std::unexpected(ok.error());
      }
      auto target = readLinkAt(folder.get(), name);
      if (!target) return std::unexpected(target.error());
      if (target->is_absolute()) {
        folder = FileDescriptor(::open("/", kFolderOnTheWay));
        if (folder.get() < 0) return fail(systemReason(errno));
        at = "/";
      }
      walkFirst(*target);
      continue;
    }
    if (names.empty()) return LogPlace{std::move(folder), folderText(at), name};
    if (!S_ISDIR(info.st_mode)) return fail(systemReason(ENOTDIR));
    const int next = ::openat(folder.get(), name.c_str(), kFolderOnTheWay | O_NOFOLLOW);
    if (next < 0) return fail(systemReason(errno));
    folder = FileDescriptor(next);
    at /= name;
  }
  // The path ends in a folder, such as "logs/".
  return fail("it is a folder, not a file.");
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

// While it lives, a write of this thread beyond the limit on a file's size fails (EFBIG), as
// one on a full disk does, rather than ending the process by the signal it raises (SIGXFSZ):
// the signal is held off, and one that a write raised meanwhile is taken back unseen.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld() {
    sigemptyset(&signal_);
    sigaddset(&signal_, SIGXFSZ);
    ::pthread_sigmask(SIG_BLOCK, &signal_, &before_);
    pendingBefore_ = pending();
  }
  ~FileSizeSignalHeld() {
    int taken;
    if (!pendingBefore_ && pending()) ::sigwait(&signal_, &taken);
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

 private:
  static bool pending() {
    sigset_t all;
    return ::sigpending(&all) == 0 && sigismember(&all, SIGXFSZ) == 1;
  }

  sigset_t signal_;
  sigset_t before_;
  bool pendingBefore_ = false;
};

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
    const FileSizeSignalHeld held;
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
  auto place = reachLog(path);
  if (!place) return std::unexpected(place.error());
  const FileDescriptor& folderFd = place->folder;
  if (auto ok = checkFolder(folderFd.get(), place->folderPath); !ok) {
    return std::unexpected(ok.error());
  }
  // What stands there is looked at before it is opened: a named pipe would block the open, and
  // a device may act on being opened.
  const std::string& name = place->name;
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
