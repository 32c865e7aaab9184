/*
 * Takes names from the path text alone, without touching the disk, while sizes come from an open
 * stream and the cache folder from userFolder.
 */
#include "platform/paths.h"

#include <sys/stat.h>

#include "platform/windows/known_folder.h"
#include "platform/windows/utf16.h"

namespace odx::platform {

std::string fileNameOf(std::string_view path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  while (path.size() > 1 && separator(path.back())) path.remove_suffix(1);
  // "C:\\a\\b\\" has been cut to "C:\\a\\b" and gives "b"; a lone "\\" is kept by the loop and
  // gives an empty name.
  size_t last = path.find_last_of("\\/");
  if (last != std::string_view::npos) return std::string(path.substr(last + 1));
  // "C:report.pdf" names report.pdf in drive C's current folder.
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return std::string(drive ? path.substr(2) : path);
}

std::optional<uint64_t> regularFileSize(std::FILE* file) {
  // The 64-bit variant holds sizes past 2 GiB.
  struct _stat64 info;
  if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(info.st_size);
}

std::optional<std::string> userCacheFolder(const Environment& environment) {
  return userFolder(environment, "LOCALAPPDATA", FOLDERID_LocalAppData);
}

}  // namespace odx::platform
