// Which certificates a request trusts. Certificates are always verified; this only chooses the
// ones a server's chain must lead to. All of the choice is made here.
//
// Like other programs built on OpenSSL, ondrix reads SSL_CERT_FILE as a PEM file of certificates
// and SSL_CERT_DIR as a folder of certificates under hashed names (as `openssl rehash` makes
// them), each in place of the system's own file or folder. With neither set, the system's folder
// alone is trusted when it holds hashed names: a verification then reads only the certificates
// of the server's chain, where the system's file would have all of its hundred and more decoded
// for every command. Without such a folder, the system's file is trusted.
#pragma once

#include <string>

#include "httpapi/curl_library.h"
#include "support/environment.h"

namespace odx::httpapi {

// Where trusted certificates are kept: a PEM file, read whole when a connection is verified,
// and a folder under hashed names, of which only the certificates needed are read. Empty: none
// of that kind.
struct TrustedCertificates {
  std::string file;
  std::string folder;

  bool operator==(const TrustedCertificates&) const = default;
};

// The system's certificates, where libcurl was built to find them.
struct SystemCertificates {
  std::string file;
  std::string folder;
  // The folder holds certificates under hashed names, so it can stand alone.
  bool folderHashed = false;
};

// SSL_CERT_FILE and SSL_CERT_DIR, each empty when not set.
TrustedCertificates trustFromEnvironment(const Environment& environment);

// What a request trusts, given what the environment named and what the system has (see above).
TrustedCertificates chooseTrust(const TrustedCertificates& named, const SystemCertificates& system);

// Whether the folder holds at least one certificate under a hashed name ("5ad8a5d6.0").
bool holdsHashedNames(const std::string& folder);

// The system's certificates as the loaded libcurl names them, looked at once per process.
const SystemCertificates& systemCertificates();

// Sets on the handle the certificates it trusts, chosen from what the environment named.
void trustOn(CURL* easy, const TrustedCertificates& named);

}  // namespace odx::httpapi
