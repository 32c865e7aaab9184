/*
 * Settles which CA file and folder a curl handle gets. trustOn merges the pair named by the
 * environment with the system's pair, then writes both options, null for an empty one. The
 * system's pair comes from the loaded libcurl through lookAtSystem, which also scans the folder;
 * systemCertificates keeps that result, so later handles don't repeat the scan.
 */
#include "httpapi/trust.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "support/numbers.h"

namespace odx::httpapi {

namespace {

// Eight hexadecimal digits, a dot and a decimal number: the name under which OpenSSL looks a
// certificate up by the hash of its subject.
bool isHashedName(std::string_view name) {
  constexpr size_t hashDigits = 8;
  // The length test guards name[8] and demands a digit after the dot: "5ad8a5d6." fails,
  // "5ad8a5d6.0" goes on.
  if (name.size() < hashDigits + 2 || name[hashDigits] != '.') return false;
  for (char c : name.substr(0, hashDigits)) {
    if (hexDigitValue(c) < 0) return false;
  }
  return parseDigits(name.substr(hashDigits + 1)).has_value();
}

SystemCertificates lookAtSystem() {
  SystemCertificates system;
  const curl_version_info_data* info = curl().version_info(CURLVERSION_NOW);
  // Structs of a lower age end before cainfo and capath, so reading those would run past them.
  if (info == nullptr || info->age < CURLVERSION_SEVENTH) return system;
  if (info->cainfo != nullptr) system.file = info->cainfo;
  if (info->capath != nullptr) system.folder = info->capath;
  system.folderHashed = !system.folder.empty() && holdsHashedNames(system.folder);
  return system;
}

// An empty setting unsets the option, so that libcurl's own default does not stand in for it.
const char* optionValue(const std::string& text) {
  return text.empty() ? nullptr : text.c_str();
}

}  // namespace

TrustedCertificates trustFromEnvironment(const Environment& environment) {
  return {environment.get("SSL_CERT_FILE"), environment.get("SSL_CERT_DIR")};
}

TrustedCertificates chooseTrust(const TrustedCertificates& named,
                                const SystemCertificates& system) {
  if (named.file.empty() && named.folder.empty()) {
    if (system.folderHashed) return {"", system.folder};
    return {system.file, system.folder};
  }
  // Each half falls back alone: naming just a file still leaves the system's folder trusted,
  // hashed or not.
  return {named.file.empty() ? system.file : named.file,
          named.folder.empty() ? system.folder : named.folder};
}

bool holdsHashedNames(const std::string& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  // A folder that cannot be opened or read ends the loop and counts as unhashed.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (isHashedName(entries->path().filename().string())) return true;
  }
  return false;
}

const SystemCertificates& systemCertificates() {
  static const SystemCertificates system = lookAtSystem();
  return system;
}

void trustOn(CURL* easy, const TrustedCertificates& named) {
  TrustedCertificates trusted = chooseTrust(named, systemCertificates());
  // libcurl copies string options, so trusted need not outlive this call.
  curl().easy_setopt(easy, CURLOPT_CAINFO, optionValue(trusted.file));
  curl().easy_setopt(easy, CURLOPT_CAPATH, optionValue(trusted.folder));
}

}  // namespace odx::httpapi
