// A local HTTPS server that answers every request after a set delay, for timing clients against
// round trips they cannot avoid (bench/ links it) and for tests of how a client uses its
// connections. Include it as "testlib/delay_server.h", from odx_delay_server. Like the service,
// it offers HTTP/2 through TLS's protocol negotiation, so that concurrent requests can share
// one connection; it can also insist on HTTP/1.1, where every request in flight needs a
// connection of its own.
//
// Its certificate is made for 127.0.0.1 when it starts and signs itself: a client trusts it by
// taking certificatePem() as its one trusted certificate.
//
// Each connection has a thread that blocks until its next request or its next due answer: a
// waiting connection costs nothing. Threads for a set number of connections are started before
// any request, so that no thread start is charged to the client being timed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace odx::testlib {

struct DelayReply {
  int status = 200;
  std::string body;  // sent as application/json
};

struct DelayServerOptions {
  std::chrono::milliseconds delay{0};
  bool http2 = true;              // offer HTTP/2; when false, only HTTP/1.1
  uint32_t maxStreams = 100000;   // HTTP/2 streams a connection may have open at once
  size_t prestartedThreads = 16;  // connections served without starting a thread
};

class DelayServer {
 public:
  using Handler = std::function<DelayReply(std::string_view method, std::string_view target)>;

  // Listens on 127.0.0.1 on a free port. handler may be called from several threads at once;
  // its answer is made when the request arrives and sent when the delay has passed.
  DelayServer(Handler handler, DelayServerOptions options);
  // Ends every connection and joins every thread.
  ~DelayServer();
  DelayServer(const DelayServer&) = delete;
  DelayServer& operator=(const DelayServer&) = delete;

  // 0 when the server could not start.
  int port() const;
  // The server's certificate, PEM-encoded.
  const std::string& certificatePem() const;
  long connectionsAccepted() const;
  long requestsServed() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace odx::testlib
