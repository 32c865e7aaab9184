/*
 * Makes and recognises the names of the temporary copies written beside the key, and turns a
 * failed read of the key file into a result. temporaryName and isTemporaryName must agree on the
 * form, a prefix and six letters or digits, since isStaleCopy judges by that name before it looks
 * at a file's age.
 */
#include "platform/key_file_names.h"

#include <algorithm>
#include <cctype>
#include <random>

#include <fmt/format.h>

#include "platform/paths.h"

namespace odx::platform {

std::string temporaryName(const std::string& folder) {
  static constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name(temporaryPrefix);
  // Nothing here checks that the name is free, so whoever creates the file must cope with a clash.
  for (int i = 0; i < 6; ++i) name += letters[random() % letters.size()];
  return utf8FromPath(pathFromUtf8(folder) / name);
}

bool isTemporaryName(std::string_view name) {
  // The prefix has 9 characters, so only names of 15 go on: ".api-key.aB3xY9" passes,
  // ".api-key.aB3" does not.
  if (!name.starts_with(temporaryPrefix) || name.size() != temporaryPrefix.size() + 6) {
    return false;
  }
  name.remove_prefix(temporaryPrefix.size());
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

bool isStaleCopy(const std::filesystem::path& path) {
  if (!isTemporaryName(utf8FromPath(path.filename()))) return false;
  std::error_code error;
  const auto written = std::filesystem::last_write_time(path, error);
  // A time that can't be read, or one in the future, counts as not stale, so the file is kept.
  return !error && std::filesystem::file_time_type::clock::now() - written >= staleCopyAge;
}

Result<std::optional<std::string>> unreadKeyFile(const FileProblem& problem,
                                                 const std::string& path, size_t maxBytes) {
  switch (problem.kind) {
    case FileProblem::Kind::unreadable:
      return std::nullopt;
    case FileProblem::Kind::notAFile:
      return fail(fmt::format("Couldn't read the key: {} is {}, not a file.", path,
                              fileKindName(problem.mode)));
    case FileProblem::Kind::tooLarge:
      break;
  }
  // The shift turns bytes into whole KiB: 65536 is shown as 64.
  return fail(fmt::format("Couldn't read the key: {} holds more than {} KiB, more than a key.",
                          path, maxBytes >> 10));
}

}  // namespace odx::platform
