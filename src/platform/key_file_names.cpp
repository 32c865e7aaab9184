#include "platform/key_file_names.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "platform/paths.h"

namespace odx::platform {

std::string temporaryName(const std::string& folder) {
  static constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name(temporaryPrefix);
  for (int i = 0; i < 6; ++i) name += letters[random() % letters.size()];
  return utf8FromPath(pathFromUtf8(folder) / name);
}

bool isTemporaryName(std::string_view name) {
  if (!name.starts_with(temporaryPrefix) || name.size() != temporaryPrefix.size() + 6) {
    return false;
  }
  name.remove_prefix(temporaryPrefix.size());
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace odx::platform
