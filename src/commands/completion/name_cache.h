// Names from the account kept on disk for the shell's completion, so that a Tab answers without
// the network: one file per kind of name and domain ("domains", "aliases-example.com") in
// ondrix/ of the user's cache folder (platform::userCacheFolder), which is made the user's alone. A
// file holds the API's base URL on its first line, so that one service's names are never offered
// for another, then one name a line, with what it names after a tab. Never the key.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace odx::commands {

// How long names are fresh: after that a Tab asks the service again (and still answers with
// the old names when it can't).
inline constexpr std::chrono::seconds namesFreshFor{60};

struct CachedNames {
  std::vector<cli::Candidate> names;
  bool fresh = false;
};

class NameCache {
 public:
  // cacheFolder: the user's cache folder; empty keeps nothing. apiURL: the service the names
  // are of.
  NameCache(std::string cacheFolder, std::string apiURL);

  // The names kept in the file, when it holds names of this service.
  std::optional<CachedNames> read(std::string_view file) const;

  // Replaces the file's names in one step; a failure is of no consequence and is not told.
  void write(std::string_view file, const std::vector<cli::Candidate>& names) const;

 private:
  std::string folder_;  // <cache folder>/ondrix, or empty
  std::string apiURL_;
};

// A file name for the kind of name and the domain: the domain with every character that is not
// a letter, digit, "-" or "." written as "%XX", so that no domain reaches outside the folder.
std::string cacheFileName(std::string_view kind, std::string_view domain = {});

}  // namespace odx::commands
