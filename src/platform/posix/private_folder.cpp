#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/posix/file_descriptor.h"
#include "platform/posix/ownership.h"

namespace odx::platform {

namespace {

bool ownFolderClosedToOthers(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && !othersMayWrite(info);
}

}  // namespace

bool isPrivateFolder(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode)) {
    if (info.st_uid != ::geteuid() && info.st_uid != 0) return false;
    if (::stat(path.c_str(), &info) != 0) return false;
  }
  return ownFolderClosedToOthers(info);
}

bool makePrivateFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // The folder itself, not what a link there leads to; one that others may have written to
  // already stays as it is, and is not private.
  FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (folder.get() >= 0 && ::fstat(folder.get(), &info) == 0 && info.st_uid == ::geteuid() &&
      !othersMayWrite(info) && (info.st_mode & 077) != 0) {
    ::fchmod(folder.get(), info.st_mode & 0700);
  }
  return isPrivateFolder(path);
}

}  // namespace odx::platform
