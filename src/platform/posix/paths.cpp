/*
 * Takes the last name from a path, sizes an open file and picks the cache folder from the
 * environment.
 */
#include "platform/paths.h"

#include <sys/stat.h>

namespace odx::platform {

// Trailing slashes don't count: "a/b/" gives "b". The loop keeps a lone "/", whose name is then
// empty.
std::string fileNameOf(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<uint64_t> regularFileSize(std::FILE* file) {
  struct stat info;
  // For a pipe or a terminal st_size does not tell how much can be read, so they get no size.
  if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

std::optional<std::string> userCacheFolder(const Environment& environment) {
  // A relative XDG_CACHE_HOME would depend on the current folder, so it is ignored.
  const std::string xdg = environment.get("XDG_CACHE_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  const std::string home = environment.get("HOME");
  if (!home.empty()) return home + "/.cache";
  return std::nullopt;
}

}  // namespace odx::platform
