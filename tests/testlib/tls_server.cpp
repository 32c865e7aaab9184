/*
 * Makes a P-256 key and a self-signed certificate in memory, puts both into a server SSL_CTX, and
 * reads and writes connections through OpenSSL. The SelfSignedTLS constructor sets context_ as its
 * last step, so ready() stays false after an early return, even if the PEM text was already
 * stored. The context keeps a pointer to that object for protocol selection, so the object must
 * outlive the handshakes. TLSChannel frees neither the descriptor nor the SSL object it is given.
 */
#include "testlib/tls_server.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <memory>
#include <utility>

namespace odx::testlib {

SelfSignedTLS::SelfSignedTLS(std::vector<std::string> protocols) {
  for (const std::string& protocol : protocols) {
    // The length goes into a single byte, so "h2" is stored as the byte 2 and then h2; a name must
    // have 1 to 255 bytes.
    offered_ += static_cast<char>(protocol.size());
    offered_ += protocol;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
  if (!key || !certificate) return;
  X509* cert = certificate.get();
  // The stored version counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::time(nullptr)));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 86400);
  X509_set_pubkey(cert, key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX extensions;
  X509V3_set_ctx_nodb(&extensions);
  X509V3_set_ctx(&extensions, cert, cert, nullptr, nullptr, 0);
  // Clients match the address they dialled against the alternative names, and CA:TRUE lets the
  // certificate serve as its own trust anchor.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &extensions, nid, value);
    if (extension == nullptr) return;
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  // The signature covers the fields and extensions set above, so signing has to come after them.
  if (X509_sign(cert, key.get(), EVP_sha256()) == 0) return;

  std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
  if (!pem || PEM_write_bio_X509(pem.get(), cert) != 1) return;
  // text will point into the BIO's own buffer, without a terminating null, so it is copied by
  // length while pem is alive.
  char* text = nullptr;
  long length = BIO_get_mem_data(pem.get(), &text);
  certificatePem_.assign(text, static_cast<size_t>(length));

  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate(context, cert) != 1 ||
      SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
    SSL_CTX_free(context);
    return;
  }
  SSL_CTX_set_alpn_select_cb(context, selectProtocol, this);
  context_ = context;
}

SelfSignedTLS::~SelfSignedTLS() {
  SSL_CTX_free(context_);
}

int SelfSignedTLS::selectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                                  const unsigned char* offered, unsigned int offeredLength,
                                  void* self) {
  const std::string& ours = static_cast<SelfSignedTLS*>(self)->offered_;
  unsigned char* chosen = nullptr;
  // The server's list is walked first, so its order wins: with h2 before http/1.1 here, a client
  // that lists http/1.1 first still gets h2. With no protocol in common, the handshake fails with
  // an alert.
  if (SSL_select_next_proto(&chosen, outLength, reinterpret_cast<const unsigned char*>(ours.data()),
                            static_cast<unsigned int>(ours.size()), offered,
                            offeredLength) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

std::string_view TLSChannel::protocol() const {
  const unsigned char* protocol = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(ssl_, &protocol, &length);
  return {reinterpret_cast<const char*>(protocol), length};
}

size_t TLSChannel::read(char* data, size_t size) {
  int got = SSL_read(ssl_, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
  return got > 0 ? static_cast<size_t>(got) : 0;
}

bool TLSChannel::writeAll(std::string_view data) {
  while (!data.empty()) {
    int size = static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
    int sent = SSL_write(ssl_, data.data(), size);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool TLSChannel::waitReadable(const timespec* timeout) {
  // Bytes already decrypted wait inside ssl_, where polling the socket cannot see them; without
  // this check the wait could stall with data at hand.
  if (SSL_pending(ssl_) > 0) return true;
  pollfd readable{fd_, POLLIN, 0};
  for (;;) {
    int ready = ::ppoll(&readable, 1, timeout, nullptr);
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) return true;  // the read that follows reports the failure
  }
}

}  // namespace odx::testlib
