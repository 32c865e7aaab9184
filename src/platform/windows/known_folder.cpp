#include "platform/windows/known_folder.h"

#include <shlobj.h>

#include "platform/windows/utf16.h"

namespace odx::platform {

namespace {

// A path that names the same folder whatever the current folder and drive: a drive and its
// root ("C:\\Users"), or a share ("\\\\server\\share").
bool absoluteOnWindows(std::string_view path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && path[1] == ':' && separator(path[2])) {
    return (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  }
  return path.size() >= 3 && separator(path[0]) && separator(path[1]) && !separator(path[2]);
}

}  // namespace

std::optional<std::string> userFolder(const Environment& environment, std::string_view variable,
                                      const GUID& known) {
  std::string named = environment.get(variable);
  if (absoluteOnWindows(named)) return named;
  PWSTR found = nullptr;
  std::optional<std::string> folder;
  if (SUCCEEDED(SHGetKnownFolderPath(known, KF_FLAG_DEFAULT, nullptr, &found)) && found) {
    folder = narrow(found);
  }
  CoTaskMemFree(found);
  return folder;
}

}  // namespace odx::platform
