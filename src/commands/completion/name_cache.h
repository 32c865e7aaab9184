// Names from the account kept on disk for the shell's completion, so that a Tab answers without
// the network: one file per kind of name and domain ("domains", "aliases-example.com") in
// ondrix/ of the user's cache folder (platform::userCacheFolder), which must be the user's alone
// (platform/private_folder.h): in another's, or one others may write, nothing is kept or read.
// A file's first line names the service and the key the names are of, so that they are never
// offered for another service or another key: the API's base URL, a blank and a digest of the
// key (never the key). Then one name a line, with what it names after a tab.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"

namespace odx::commands {

// How long names are fresh: after that a Tab asks the service again (and still answers with
// the old names when it can't). A file whose time lies ahead is stale.
inline constexpr std::chrono::seconds namesFreshFor{60};

struct CachedNames {
  std::vector<cli::Candidate> names;
  bool fresh = false;
};

class NameCache {
 public:
  // cacheFolder: the user's cache folder; empty keeps nothing. apiURL and key: the service and
  // the key the names are of.
  NameCache(std::string cacheFolder, std::string_view apiURL, std::string_view key);

  // The names kept in the file, when it holds names of this service and key, as written: the
  // caller judges which of them to offer.
  std::optional<CachedNames> read(std::string_view file) const;

  // Replaces the file's names in one step; a failure is of no consequence and is not told.
  void write(std::string_view file, const std::vector<cli::Candidate>& names) const;

 private:
  std::string folder_;    // <cache folder>/ondrix, or empty
  std::string identity_;  // the first line of each file
};

// The first line of a file of the names of the service at apiURL for the key: the URL, a blank
// and the key's SHA-256 digest in hexadecimal.
std::string cacheIdentity(std::string_view apiURL, std::string_view key);

// A file name for the kind of name and the domain: the domain with every character that is not
// a letter, digit, "-" or "." written as "%XX", so that no domain reaches outside the folder.
std::string cacheFileName(std::string_view kind, std::string_view domain = {});

}  // namespace odx::commands
