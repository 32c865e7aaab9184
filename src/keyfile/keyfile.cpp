#include "keyfile/keyfile.h"

#include <fmt/format.h>

#include <utility>

#include "platform/key_file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/strings.h"

namespace odx::keyfile {

namespace {

constexpr char kEnvironmentKey[] = "ODX_API_KEY";

}  // namespace

std::string Path() {
  std::string folder = platform::userConfigFolder().value_or(platform::environmentValue("HOME"));
  // An empty folder leaves the relative path ondrix/api-key.
  return platform::utf8FromPath(
      (platform::pathFromUtf8(folder) / "ondrix" / "api-key").lexically_normal());
}

Result<LoadedKey> Load() {
  if (std::string key = platform::environmentValue(kEnvironmentKey); !key.empty()) {
    return LoadedKey{std::move(key), kEnvironmentKey};
  }
  std::string path = Path();
  auto content = platform::readKeyFile(path, maxKeyFileBytes);
  if (!content) return std::unexpected(content.error());
  if (!*content) return LoadedKey{};
  std::string_view key = trim(**content, asciiSpace);
  if (key.empty()) return LoadedKey{};
  return LoadedKey{std::string(key), std::move(path)};
}

Result<> Store(std::string_view key) {
  std::string content(key);
  content += '\n';
  return platform::writeKeyFile(Path(), content);
}

Result<> Forget() {
  return platform::removeKeyFile(Path());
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
