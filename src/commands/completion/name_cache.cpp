#include "commands/completion/name_cache.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/paths.h"
#include "support/ascii.h"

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

NameCache::NameCache(std::string cacheFolder, std::string apiURL)
    : folder_(cacheFolder.empty() ? std::string() : cacheFolder + "/ondrix"),
      apiURL_(std::move(apiURL)) {}

std::optional<CachedNames> NameCache::read(std::string_view file) const {
  if (folder_.empty()) return std::nullopt;
  const fs::path path = platform::pathFromUtf8(folder_) / std::string(file);
  std::error_code error;
  const auto written = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line) || line != apiURL_) return std::nullopt;
  CachedNames cached;
  cached.fresh = fs::file_time_type::clock::now() - written < namesFreshFor;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    cached.names.push_back(
        {line.substr(0, tab), tab == std::string::npos ? std::string() : line.substr(tab + 1)});
  }
  return cached;
}

void NameCache::write(std::string_view file, const std::vector<cli::Candidate>& names) const {
  if (folder_.empty()) return;
  std::error_code error;
  const fs::path folder = platform::pathFromUtf8(folder_);
  fs::create_directories(folder, error);
  // Made or not, the folder is the user's alone; one that can't be made so keeps nothing.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return;

  std::ostringstream content;
  content << apiURL_ << '\n';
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
