/*
 * Finds, reads, writes and removes one saved key below a configuration folder. Load, Store and
 * Forget all build the file's name with Path, so they reach the same key only when given the same
 * folder. Neither Load nor Store calls checkKey; a caller who wants that check must make it.
 */
#include "keyfile/keyfile.h"

#include <fmt/format.h>

#include <utility>

#include "platform/key_file.h"
#include "platform/paths.h"
#include "support/strings.h"

namespace odx::keyfile {

namespace {

constexpr char kEnvironmentKey[] = "ODX_API_KEY";

}  // namespace

std::string configFolder(const Environment& environment) {
  // Where the key goes when the system names no configuration folder.
  return platform::userConfigFolder(environment).value_or(environment.get("HOME"));
}

std::string Path(std::string_view configFolder) {
  // An empty folder leaves the relative path ondrix/api-key.
  return platform::utf8FromPath(
      (platform::pathFromUtf8(configFolder) / "ondrix" / "api-key").lexically_normal());
}

Result<LoadedKey> Load(const Environment& environment, std::string_view configFolder) {
  // Returning here leaves the key file untouched, so one that would be an error does no harm while
  // the variable is set.
  if (std::string key = environment.get(kEnvironmentKey); !key.empty()) {
    return LoadedKey{std::move(key), kEnvironmentKey};
  }
  std::string path = Path(configFolder);
  auto content = platform::readKeyFile(path, maxKeyFileBytes);
  if (!content) return std::unexpected(content.error());
  // No content is not a failure: the caller gets an empty key and must test for it.
  if (!*content) return LoadedKey{};
  std::string_view key = trim(**content, asciiSpace);
  if (key.empty()) return LoadedKey{};
  return LoadedKey{std::string(key), std::move(path)};
}

Result<> Store(std::string_view configFolder, std::string_view key) {
  std::string content(key);
  content += '\n';
  return platform::writeKeyFile(Path(configFolder), content);
}

Result<> Forget(std::string_view configFolder) {
  return platform::removeKeyFile(Path(configFolder));
}

Result<> checkKey(std::string_view key, std::string_view source) {
  for (char c : key) {
    // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20 without
    // this cast.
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
