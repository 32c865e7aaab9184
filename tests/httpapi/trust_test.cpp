/*
 * Checks how the certificates that a session trusts are chosen, from the environment's wishes down
 * to a real TLS connection. The settings SSL_CERT_FILE and SSL_CERT_DIR are read first and then
 * combined with the system's own file and folder, where it matters whether the folder's files
 * carry the hashed names OpenSSL searches by. The last test puts a server's certificate into such
 * a folder and connects.
 */
#include "httpapi/trust.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "httpapi/session_fixtures.h"

namespace odx::httpapi {
namespace {

using ::testing::HasSubstr;

TEST(ChooseTrustTest, TheSystemsHashedFolderStandsAloneUnlessTheEnvironmentNamesOne) {
  const SystemCertificates hashed{"/system/bundle.crt", "/system/certs", true};
  const SystemCertificates unhashed{"/system/bundle.crt", "/system/certs", false};
  const SystemCertificates fileOnly{"/system/bundle.crt", "", false};
  struct Case {
    const char* name;
    TrustedCertificates named;
    SystemCertificates system;
    TrustedCertificates trusted;
  };
  // What is named replaces only its own half, and the system fills the other. The system's file is
  // left out in one case only: nothing is named and the folder has hashed names.
  const Case cases[] = {
      {"nothing named, a hashed folder", {}, hashed, {"", "/system/certs"}},
      {"nothing named, no hashed names", {}, unhashed, {"/system/bundle.crt", "/system/certs"}},
      {"nothing named, no folder", {}, fileOnly, {"/system/bundle.crt", ""}},
      {"a file named", {"/mine.pem", ""}, hashed, {"/mine.pem", "/system/certs"}},
      {"a folder named", {"", "/my/certs"}, hashed, {"/system/bundle.crt", "/my/certs"}},
      {"both named", {"/mine.pem", "/my/certs"}, hashed, {"/mine.pem", "/my/certs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseTrust(c.named, c.system), c.trusted);
  }
}

TEST(ChooseTrustTest, TheEnvironmentNamesAFileAndAFolder) {
  EXPECT_EQ(trustFromEnvironment({{"SSL_CERT_FILE", "/a.pem"}, {"SSL_CERT_DIR", "/certs"}}),
            (TrustedCertificates{"/a.pem", "/certs"}));
  // A variable set to nothing counts as not set at all.
  EXPECT_EQ(trustFromEnvironment({{"SSL_CERT_FILE", ""}}), TrustedCertificates{});
}

class HashedNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(folder_); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  void touch(const std::string& name) { std::ofstream(folder_ / name) << "x"; }

  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  std::filesystem::path folder_ =
      std::filesystem::path(::testing::TempDir()) / ("hashed-names-" + std::to_string(getpid()));
};

TEST_F(HashedNamesTest, OnlyAHashAndANumberMakeAHashedName) {
  // Each name misses the pattern in one way: "5ad8a5d.0" has seven digits instead of eight,
  // "5ad8a5dg.0" a letter that is not hexadecimal, and "5ad8a5d6.0x" something after the number.
  for (const char* name : {"ca-certificates.crt", "5ad8a5d6.pem", "5ad8a5d.0", "5ad8a5dg.0",
                           "5ad8a5d6.", "5ad8a5d6.0x", "5ad8a5d6_0"}) {
    touch(name);
  }
  EXPECT_FALSE(holdsHashedNames(folder_.string()));
  // One fitting name among the others is enough, and its number may have more than one digit.
  touch("5ad8a5d6.12");
  EXPECT_TRUE(holdsHashedNames(folder_.string()));
}

TEST_F(HashedNamesTest, AMissingFolderHoldsNone) {
  EXPECT_FALSE(holdsHashedNames((folder_ / "missing").string()));
  // A path to a plain file has to give false as well, not an exception.
  touch("file");
  EXPECT_FALSE(holdsHashedNames((folder_ / "file").string()));
}

// The name under which OpenSSL looks up the PEM certificate as an issuer.
std::string hashedName(const std::string& pem) {
  // The length -1 makes OpenSSL measure the text up to its terminating null. The BIO reads from
  // pem's own memory, so pem has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), -1), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  // The hash is padded to eight digits, so 0x1a2b would give "00001a2b.0". The number after the
  // dot tells apart certificates with the same hash, counting from 0.
  return fmt::format("{:08x}.0", X509_subject_name_hash(certificate.get()));
}

// A folder is searched by the hash of the issuer's name: the server's certificate is found
// under its hashed name, and under any other it is not, so the server is refused.
TEST_F(DelayServerTest, SSLCertDirTrustsTheCertificatesOfAHashedFolder) {
  startAnsweringEmptyObjects();
  settings_.unset("SSL_CERT_FILE");
  std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("trusted-" + std::to_string(getpid()));
  struct Case {
    std::string name;
    bool trusted;
  };
  const Case cases[] = {{hashedName(server_->certificatePem()), true}, {"server.pem", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is emptied first, or the hashed file of the first case would still vouch for the
    // server in the second.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the certificate is fully
    // written before the session opens.
    std::ofstream(folder / c.name) << server_->certificatePem();
    auto answer =
        mustOpen("key", with(settings_, "SSL_CERT_DIR", folder.string())).Read("/account");
    if (c.trusted) {
      EXPECT_TRUE(answer) << answer.error().text();
    } else {
      ASSERT_FALSE(answer);
      EXPECT_THAT(answer.error().text(), HasSubstr("certificate"));
    }
  }
  std::filesystem::remove_all(folder);
  // Both cases reach the same server, and only the trusted one gets as far as a request.
  EXPECT_EQ(server_->requestsServed(), 1);
}

}  // namespace
}  // namespace odx::httpapi
