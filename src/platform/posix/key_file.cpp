#include "platform/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/key_file_names.h"
#include "platform/posix/file_descriptor.h"
#include "platform/posix/ownership.h"
#include "platform/posix/unnamed_file.h"
#include "platform/regular_file.h"
#include "platform/system_error.h"

namespace odx::platform {

namespace {

Error systemError(std::string_view operation, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", operation, path, systemReason(err)));
}

// A key that another user could have put in place is not used: the file or the folder that
// holds it must be the user's own, and nobody else may write to it.
Result<> checkOwnedByUser(const struct stat& info, std::string_view what, std::string_view path,
                          std::string_view privateMode) {
  if (info.st_uid != ::geteuid()) {
    return fail(fmt::format(
        "Couldn't read the key: {}{} belongs to another user, so the key in it may not be "
        "yours. If it is, run: sudo chown {} {}",
        what, path, shellWord(userName()), shellWord(path)));
  }
  if (othersMayWrite(info)) {
    return fail(fmt::format(
        "Couldn't read the key: others can change {}{}, so the key in it may not be yours. If "
        "it is, run: chmod {} {}",
        what, path, privateMode, shellWord(path)));
  }
  return {};
}

bool isFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates the folder and its missing parents, each 0700 (the umask can only narrow that); a
// folder that exists already is left as it is.
Result<> makeFolders(const std::string& folder) {
  struct stat info;
  if (::stat(folder.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return fail(systemError("mkdir", folder, ENOTDIR));
  }
  std::string parent = std::filesystem::path(folder).parent_path().string();
  if (!parent.empty() && parent != folder) {
    if (auto made = makeFolders(parent); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    int err = errno;
    // Another process may have made it in the meantime.
    if (err == EEXIST && isFolder(folder)) return {};
    return fail(systemError("mkdir", folder, err));
  }
  return {};
}

// A file that is removed again unless it was renamed into place.
class TemporaryFile {
 public:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  FileDescriptor& fd() { return fd_; }
  const std::string& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  FileDescriptor fd_;
  std::string path_;
  bool kept_ = false;
};

// 0 when all was written, else the errno of the failing write.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Best effort: the rename itself is already done, and the key is readable either way.
void syncFolder(const std::string& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// Sets the mode, writes the content and makes sure it is on the disk.
Result<> writeContent(int fd, const std::string& path, std::string_view content) {
  if (::fchmod(fd, 0600) != 0) return fail(systemError("chmod", path, errno));
  if (int err = writeAll(fd, content)) return fail(systemError("write", path, err));
  if (::fsync(fd) != 0) return fail(systemError("sync", path, errno));
  return {};
}

// Temporary files that earlier saves left behind when they were killed before renaming their
// file into place, each holding a key: the user's own are deleted.
void removeStaleTemporaries(const std::string& folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!isStaleCopy(entry.path())) continue;
    struct stat info;
    if (::lstat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::geteuid()) {
      ::unlink(entry.path().c_str());
    }
  }
}

// The content in a temporary file beside the key. It is written to a file without a name where
// the file system has them, so that a process killed while writing leaves nothing behind, and
// named only once it is whole; else it is written under its temporary name.
Result<std::unique_ptr<TemporaryFile>> writeTemporary(const std::string& path,
                                                      const std::string& folder,
                                                      std::string_view content) {
  auto opened = openUnnamedFile(folder);
  if (!opened) return fail(systemError("open", path, opened.error()));
  FileDescriptor unnamed(*opened);
  if (unnamed.get() >= 0) {
    if (auto written = writeContent(unnamed.get(), path, content); !written) {
      return std::unexpected(written.error());
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = temporaryName(folder);
      if (nameUnnamedFile(unnamed.get(), name)) {
        return std::make_unique<TemporaryFile>(unnamed.release(), name);
      }
      if (errno != EEXIST) break;  // no /proc, say: a named file does it
    }
  }

  std::string pattern = (std::filesystem::path(folder) / temporaryPrefix).string() + "XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(systemError("open", path, errno));
  auto temporary = std::make_unique<TemporaryFile>(fd, pattern);
  if (auto written = writeContent(fd, path, content); !written) {
    return std::unexpected(written.error());
  }
  return temporary;
}

// Writes the new content beside the file and renames it over the old one, so that a reader
// (or a crash) sees either the old key or the new one, never half a key. The new file is 0600
// whatever the old one was: a secret must not stay readable by others.
Result<> replaceFile(const std::string& path, const std::string& folder, std::string_view content) {
  auto temporary = writeTemporary(path, folder, content);
  if (!temporary) return std::unexpected(temporary.error());
  if ((*temporary)->fd().close() != 0) return fail(systemError("close", path, errno));
  if (::rename((*temporary)->path().c_str(), path.c_str()) != 0) {
    return fail(systemError(fmt::format("rename {}", (*temporary)->path()), path, errno));
  }
  (*temporary)->keep();
  syncFolder(folder);
  return {};
}

// The folder that holds the key must be the user's own; everyone else's access to it is taken
// away.
Result<> secureFolder(const std::string& folder) {
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return fail(systemError("stat", folder, errno));
  if (info.st_uid != ::geteuid()) {
    return fail(fmt::format(
        "the folder {} belongs to another user, so a key saved there would not be safe. If it is "
        "yours, run: sudo chown {} {}",
        folder, shellWord(userName()), shellWord(folder)));
  }
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), info.st_mode & 0700) != 0) {
    return fail(systemError("chmod", folder, errno));
  }
  return {};
}

}  // namespace

std::optional<std::string> userConfigFolder(const Environment& environment) {
  // A relative XDG_CONFIG_HOME would depend on the current folder, so it is ignored.
  std::string xdg = environment.get("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = environment.get("HOME");
  if (!home.empty()) return home + "/.config";
  return std::nullopt;
}

Result<std::optional<std::string>> readKeyFile(const std::string& path, size_t maxBytes) {
  auto file = readRegularFile(path, maxBytes);
  if (!file) return unreadKeyFile(file.error(), path, maxBytes);
  std::string folder = std::filesystem::path(path).parent_path().string();
  struct stat folderInfo;
  if (::stat(folder.c_str(), &folderInfo) == 0) {
    if (auto ok = checkOwnedByUser(folderInfo, "the folder ", folder, "700"); !ok) {
      return std::unexpected(ok.error());
    }
  }
  // The file that was read, not whatever stands at the path now.
  if (auto ok = checkOwnedByUser(file->info, "", path, "600"); !ok) {
    return std::unexpected(ok.error());
  }
  // A key others can read is no longer the user's secret: it is not used until it is again.
  if ((file->info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    return fail(fmt::format(
        "Couldn't read the key: others can read {}, so the key in it may no longer be secret. "
        "To keep it yours alone, run: chmod 600 {}",
        path, shellWord(path)));
  }
  return std::move(file->content);
}

Result<> writeKeyFile(const std::string& path, std::string_view content) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (auto made = makeFolders(folder); !made) return made;
  if (auto secured = secureFolder(folder); !secured) return secured;
  removeStaleTemporaries(folder);
  return replaceFile(path, folder, content);
}

Result<> removeKeyFile(const std::string& path) {
  removeStaleTemporaries(std::filesystem::path(path).parent_path().string());
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  // ENOTDIR: a file stands where a folder of the path should be, so there is no key file.
  if (err == ENOENT || err == ENOTDIR) return {};
  return fail(systemError("remove", path, err));
}

}  // namespace odx::platform
