// What the tests of sessions share: a session pointed at a fake API server, an HTTPS server
// that speaks HTTP/2, and a port on which nothing listens.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "httpapi/session.h"
#include "testlib/delay_server.h"
#include "testlib/fake_api_server.h"
#include "testlib/manual_clock.h"

namespace odx::httpapi {

// A port on which nothing listens.
inline int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A session opened from settings that must be usable.
inline Session mustOpen(std::string key, const Environment& settings, SessionOptions options = {}) {
  auto session = Session::Open(std::move(key), settings, std::move(options));
  if (!session) ADD_FAILURE() << "the session did not open: " << session.error().text();
  return std::move(session).value();
}

// Variables with one more set.
inline Environment with(Environment settings, std::string name, std::string value) {
  settings.set(std::move(name), std::move(value));
  return settings;
}

class SessionTest : public ::testing::Test {
 protected:
  // A session on the fake server, or on what settings name.
  Session open(std::string key = "key-123") { return open(std::move(key), settings()); }
  Session open(std::string key, const Environment& settings) {
    return mustOpen(std::move(key), settings, {clock_});
  }
  // The settings that point at the fake server.
  Environment settings() const { return {{"ODX_API_URL", server_.baseURL()}}; }
  // The waits the sessions' calls asked for, in whole seconds.
  std::vector<int64_t> waitedSeconds() const {
    std::vector<int64_t> waited;
    for (auto wait : clock_->waits()) {
      waited.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    }
    return waited;
  }

  void TearDown() override { EXPECT_TRUE(server_.verify()); }

  testlib::FakeAPIServer server_;
  // Waiting calls go on at once; a test that looks at a call while it waits sets one it moves.
  std::shared_ptr<testlib::ManualClock> clock_ =
      std::make_shared<testlib::ManualClock>(testlib::ManualClock::Mode::jumping);
};

// An HTTPS server offering HTTP/2, with its certificate as the one the client trusts.
class DelayServerTest : public ::testing::Test {
 protected:
  void start(testlib::DelayServer::Handler handler, testlib::DelayServerOptions options) {
    server_ = std::make_unique<testlib::DelayServer>(std::move(handler), options);
    ASSERT_NE(server_->port(), 0);
    std::ofstream(certificate_) << server_->certificatePem();
    settings_.set("ODX_API_URL", "https://127.0.0.1:" + std::to_string(server_->port()));
  }
  // A server of the default options that answers every request with an empty object.
  void startAnsweringEmptyObjects() {
    start([](std::string_view, std::string_view) { return testlib::DelayReply{200, "{}"}; }, {});
  }
  ~DelayServerTest() override { std::filesystem::remove(certificate_); }

  std::string certificate_ =
      ::testing::TempDir() + "delay-server-" + std::to_string(getpid()) + ".pem";
  // The server's address, once it has started, and its certificate as the one to trust.
  Environment settings_{{"SSL_CERT_FILE", certificate_}};
  std::unique_ptr<testlib::DelayServer> server_;
};

}  // namespace odx::httpapi
