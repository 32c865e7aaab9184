// TLS for the local test servers (the delay server, the hostile server's HTTP/2 mode): a key
// and a certificate for 127.0.0.1 that signs itself, made when the server starts, with the
// protocols the server offers through TLS's protocol negotiation, and a connection read and
// written through TLS. A client trusts such a server by taking certificatePem() as its one
// trusted certificate. Include it as "testlib/tls_server.h", from odx_delay_server.
#pragma once

#include <openssl/ssl.h>
#include <time.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace odx::testlib {

class SelfSignedTLS {
 public:
  // protocols: what the server offers, in its order of preference, such as {"h2", "http/1.1"}.
  explicit SelfSignedTLS(std::vector<std::string> protocols);
  ~SelfSignedTLS();
  SelfSignedTLS(const SelfSignedTLS&) = delete;
  SelfSignedTLS& operator=(const SelfSignedTLS&) = delete;

  // False when the key, the certificate or the context could not be made.
  bool ready() const { return context_ != nullptr; }
  SSL_CTX* context() const { return context_; }
  // The certificate, PEM-encoded.
  const std::string& certificatePem() const { return certificatePem_; }

 private:
  static int selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                            const unsigned char* offered, unsigned int offeredLength, void* self);

  std::string offered_;  // the protocols in TLS's wire form: each its length, then its name
  std::string certificatePem_;
  SSL_CTX* context_ = nullptr;
};

// One accepted connection, read and written through TLS.
class TLSChannel {
 public:
  TLSChannel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  SSL* ssl() const { return ssl_; }
  // The protocol the handshake chose, such as "h2"; empty when none was.
  std::string_view protocol() const;
  // Up to size bytes; 0 when the connection has ended or failed.
  size_t read(char* data, size_t size);
  bool writeAll(std::string_view data);
  // Whether there is something to read before the time is up (nullptr: no limit); false on a
  // timeout.
  bool waitReadable(const timespec* timeout);

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace odx::testlib
