/*
 * Makes a folder with its missing parents and judges success by what is then at the path.
 */
#include "platform/private_folder.h"

#include <filesystem>
#include <system_error>

#include "platform/paths.h"

namespace odx::platform {

bool isPrivateFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(pathFromUtf8(path), error);
}

bool makePrivateFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(pathFromUtf8(path), error);
  // create_directories returns false for a folder already there, so this check decides.
  return isPrivateFolder(path);
}

}  // namespace odx::platform
