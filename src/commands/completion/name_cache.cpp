#include "commands/completion/name_cache.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/paths.h"
#include "platform/private_folder.h"
#include "platform/regular_file.h"
#include "support/ascii.h"
#include "support/sha256.h"

namespace odx::commands {

namespace fs = std::filesystem;

std::string cacheFileName(std::string_view kind, std::string_view domain) {
  std::string name(kind);
  if (domain.empty()) return name;
  name += '-';
  for (char c : domain) {
    if (isAlphanumericASCII(c) || c == '-' || c == '.') {
      name += c;
    } else {
      name += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return name;
}

namespace {

// The most a cache file holds: a page of names of each kind, with room to spare.
constexpr size_t kMostCacheBytes = 1 << 20;

}  // namespace

std::string cacheIdentity(std::string_view apiURL, std::string_view key) {
  // The digest tells which key the names are of, without the key.
  std::string identity = fmt::format("{} ", apiURL);
  for (unsigned char byte : sha256(key)) identity += fmt::format("{:02x}", byte);
  return identity;
}

NameCache::NameCache(std::string cacheFolder, std::string_view apiURL, std::string_view key)
    : folder_(cacheFolder.empty() ? std::string() : cacheFolder + "/ondrix"),
      identity_(cacheIdentity(apiURL, key)) {}

std::optional<CachedNames> NameCache::read(std::string_view file) const {
  if (folder_.empty() || !platform::isPrivateFolder(folder_)) return std::nullopt;
  const fs::path path = platform::pathFromUtf8(folder_) / std::string(file);
  std::error_code error;
  const auto written = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  auto read = platform::readRegularFile(platform::utf8FromPath(path), kMostCacheBytes);
  if (!read) return std::nullopt;
  std::istringstream in(read->content);
  std::string line;
  if (!std::getline(in, line) || line != identity_) return std::nullopt;
  CachedNames cached;
  const auto age = fs::file_time_type::clock::now() - written;
  cached.fresh = age >= fs::file_time_type::duration::zero() && age < namesFreshFor;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    cached.names.push_back(
        {line.substr(0, tab), tab == std::string::npos ? std::string() : line.substr(tab + 1)});
  }
  return cached;
}

void NameCache::write(std::string_view file, const std::vector<cli::Candidate>& names) const {
  // A folder that can't be made the user's alone keeps nothing.
  if (folder_.empty() || !platform::makePrivateFolder(folder_)) return;
  std::error_code error;
  const fs::path folder = platform::pathFromUtf8(folder_);

  std::ostringstream content;
  content << identity_ << '\n';
  for (const cli::Candidate& name : names) {
    content << name.value;
    if (!name.description.empty()) content << '\t' << name.description;
    content << '\n';
  }
  // Written whole beside the file and renamed over it, so that a Tab at the same time reads
  // either the old names or the new ones.
  const fs::path path = folder / std::string(file);
  const fs::path part =
      folder / fmt::format(".{}.{:08x}", std::string(file), std::random_device{}());
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << content.str();
    if (!out.flush()) {
      fs::remove(part, error);
      return;
    }
  }
  fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  error);
  fs::rename(part, path, error);
  if (error) fs::remove(part, error);
}

}  // namespace odx::commands
