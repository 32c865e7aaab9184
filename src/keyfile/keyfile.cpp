#include "keyfile/keyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "support/strings.h"
#include "support/system_error.h"

namespace odx::keyfile {

namespace {

constexpr char kEnvironmentKey[] = "ODX_API_KEY";

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Platform: the per-user configuration folder, when the platform can name one. A Windows port
// would answer %AppData% here.
std::optional<std::string> userConfigFolder() {
  // A relative XDG_CONFIG_HOME would depend on the current folder, so it is ignored.
  std::string xdg = environmentValue("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = environmentValue("HOME");
  if (!home.empty()) return home + "/.config";
  return std::nullopt;
}

// Platform: where the key goes when no configuration folder can be named.
std::string fallbackFolder() {
  return environmentValue("HOME");
}

Error systemError(std::string_view operation, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", operation, path, systemReason(err)));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failure to close (a delayed write error) can be reported.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::optional<std::string> readWholeFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    content.append(buffer, static_cast<size_t>(n));
  }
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

// Writes the new content beside the file and renames it over the old one, so that a reader
// (or a crash) sees either the old key or the new one, never half a key. The new file is 0600
// whatever the old one was: a secret must not stay readable by others.
Result<> replaceFile(const std::string& path, const std::string& folder, std::string_view content) {
  std::string pattern = (std::filesystem::path(folder) / ".api-key.XXXXXX").string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(systemError("open", path, errno));
  TemporaryFile temporary(fd, pattern);

  if (::fchmod(fd, 0600) != 0) return fail(systemError("chmod", path, errno));
  if (int err = writeAll(fd, content)) return fail(systemError("write", path, err));
  if (::fsync(fd) != 0) return fail(systemError("sync", path, errno));
  if (temporary.fd().close() != 0) return fail(systemError("close", path, errno));
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) {
    return fail(systemError(fmt::format("rename {}", temporary.path()), path, errno));
  }
  temporary.keep();
  syncFolder(folder);
  return {};
}

}  // namespace

std::string Path() {
  std::string folder = userConfigFolder().value_or(fallbackFolder());
  // An empty folder leaves the relative path ondrix/api-key.
  return (std::filesystem::path(folder) / "ondrix" / "api-key").lexically_normal().string();
}

LoadedKey Load() {
  if (std::string key = environmentValue(kEnvironmentKey); !key.empty()) {
    return {std::move(key), kEnvironmentKey};
  }
  std::string path = Path();
  std::optional<std::string> content = readWholeFile(path);
  if (!content) return {};
  std::string_view key = trim(*content, asciiSpace);
  if (key.empty()) return {};
  return {std::string(key), std::move(path)};
}

Result<> Store(std::string_view key) {
  std::string path = Path();
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (auto made = makeFolders(folder); !made) return made;
  std::string content(key);
  content += '\n';
  return replaceFile(path, folder, content);
}

Result<> Forget() {
  std::string path = Path();
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  // ENOTDIR: a file stands where a folder of the path should be, so there is no key file.
  if (err == ENOENT || err == ENOTDIR) return {};
  return fail(systemError("remove", path, err));
}

Result<> checkKey(std::string_view key, std::string_view source) {
  for (char c : key) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return fail(fmt::format(
          "The API key from {} holds a control character, such as a line break. Copy the key "
          "again without it.",
          source));
    }
  }
  return {};
}

}  // namespace odx::keyfile
