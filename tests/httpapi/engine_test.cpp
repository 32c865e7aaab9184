// The transfer engine under the sessions: connections shared and bounded, transfers held back
// beyond those in flight, and answers read whole, over HTTPS and HTTP/2.
#include "httpapi/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "httpapi/session.h"
#include "httpapi/session_fixtures.h"
#include "testlib/hostile_server.h"

namespace odx::httpapi {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Waits for every call, but not forever: a transfer that stalls fails the test instead of
// hanging it. What the calls write outlives the wait, for answers that come too late.
std::vector<Result<std::string>> readAllAtOnce(const Session& session,
                                               const std::vector<std::string>& paths) {
  struct Calls {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::optional<Result<std::string>>> answers;
    size_t left;
  };
  auto calls = std::make_shared<Calls>();
  calls->answers.resize(paths.size());
  calls->left = paths.size();
  for (size_t i = 0; i < paths.size(); ++i) {
    session.readAsync(paths[i], [calls, i](Result<std::string> answer) {
      std::lock_guard lock(calls->mutex);
      calls->answers[i] = std::move(answer);
      if (--calls->left == 0) calls->done.notify_all();
    });
  }
  std::unique_lock lock(calls->mutex);
  bool finished =
      calls->done.wait_for(lock, std::chrono::seconds(20), [&] { return calls->left == 0; });
  EXPECT_TRUE(finished) << calls->left << " of " << paths.size() << " requests never ended";
  std::vector<Result<std::string>> results;
  for (auto& answer : calls->answers) {
    results.push_back(answer ? *answer : fail("no answer"));
  }
  return results;
}

TEST_F(DelayServerTest, ConcurrentRequestsShareConnections) {
  struct Case {
    std::string name;
    bool http2;
    uint32_t maxStreams;
    long fewestConnections;
    long mostConnections;
  };
  for (const Case& c : {Case{"HTTP/2: one connection", true, 100000, 1, 1},
                        Case{"HTTP/2, 64 streams a connection", true, 64, 2, maxConnectionsPerHost},
                        Case{"HTTP/1.1 only: the connections are bounded, the rest queue", false,
                             100000, 2, maxConnectionsPerHost}}) {
    SCOPED_TRACE(c.name);
    constexpr int calls = 300;
    constexpr auto delay = std::chrono::milliseconds(100);
    start(
        [](std::string_view, std::string_view target) {
          return testlib::DelayReply{200, std::string(target)};
        },
        {delay, c.http2, c.maxStreams, 16});
    Session session = mustOpen("key", settings_);
    ASSERT_TRUE(session.Read("/first"));  // the connection, and what it speaks, is settled

    std::vector<std::string> paths;
    for (int i = 0; i < calls; ++i) paths.push_back("/count/" + std::to_string(i));
    auto began = std::chrono::steady_clock::now();
    auto answers = readAllAtOnce(session, paths);
    auto elapsed = std::chrono::steady_clock::now() - began;

    for (int i = 0; i < calls; ++i) {
      ASSERT_TRUE(answers[i]) << answers[i].error().text();
      EXPECT_EQ(*answers[i], paths[i]);
    }
    EXPECT_GE(server_->connectionsAccepted(), c.fewestConnections);
    EXPECT_LE(server_->connectionsAccepted(), c.mostConnections);
    // One after another they would take 30 s, even without the TLS handshakes.
    EXPECT_LT(elapsed, delay * 100);
  }
}

// The engine runs maxTransfersInFlight transfers at once and holds the others back, each held
// one without a curl handle of its own: the handles are made as transfers are admitted, and
// those of ended transfers taken again.
using ConcurrencyDelayServerTest = DelayServerTest;

TEST_F(ConcurrencyDelayServerTest, RequestsBeyondThoseInFlightWaitTheirTurn) {
  start(
      [](std::string_view, std::string_view target) {
        return testlib::DelayReply{200, std::string(target)};
      },
      {std::chrono::milliseconds(200), true, 100000, 16});
  std::vector<std::string> paths;
  for (size_t i = 0; i < maxTransfersInFlight + 300; ++i) {
    paths.push_back("/count/" + std::to_string(i));
  }
  {
    auto engine = newEngine();
    Session session = mustOpen("key", settings_, {.engine = engine});
    auto answers = readAllAtOnce(session, paths);
    for (size_t i = 0; i < paths.size(); ++i) {
      ASSERT_TRUE(answers[i]) << answers[i].error().text();
      EXPECT_EQ(*answers[i], paths[i]);
    }
    EXPECT_LE(engine->handles().made(), maxTransfersInFlight);
  }

  // Closing the session ends the held requests as well as those in flight, each once.
  start(
      [](std::string_view, std::string_view target) {
        return testlib::DelayReply{200, std::string(target)};
      },
      {std::chrono::seconds(30), true, 100000, 16});
  std::mutex mutex;
  std::vector<std::string> errors;
  {
    Session session = mustOpen("key", settings_);
    for (const auto& path : paths) {
      session.readAsync(path, [&](Result<std::string> answer) {
        std::lock_guard lock(mutex);
        errors.push_back(answer ? "answered " + *answer : answer.error().text());
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(errors.size(), paths.size());
  for (const auto& error : errors) EXPECT_THAT(error, StartsWith("request failed: "));
}

// A server whose frames carry nothing, sent faster than the engine's thread takes them in, holds
// that thread inside curl: once it has for the stall limit, the engine cuts the connections off
// and fails the request held, and then goes on serving another session of it.
TEST_F(ConcurrencyDelayServerTest, AFloodIsCutOffAndTheEngineServesOnAfterIt) {
  startAnsweringEmptyObjects();
  auto engine = newEngine();
  Session served = mustOpen("key", settings_, {.engine = engine});
  ASSERT_TRUE(served.Read("/before"));  // its connection stays open beside the flood
  {
    // Were the flood never cut off, the wait below would give up, and the request end when the
    // server goes at the end of this block.
    testlib::HostileServer flood(
        testlib::HostileServer::floodOf({NGHTTP2_PRIORITY, 0, 1, std::string("\0\0\0\0\x0f", 5)},
                                        testlib::HostileServer::FloodStart::atTheRequest));
    const std::string certificate = certificate_ + ".flood";
    std::ofstream(certificate) << flood.certificatePem();
    Session flooded = mustOpen("key",
                               {{"ODX_API_URL", flood.baseURL()},
                                {"SSL_CERT_FILE", certificate},
                                {"ODX_LOW_SPEED_TIME", "1"}},
                               {.engine = engine});
    auto answer = readAllAtOnce(flooded, {"/domains"})[0];
    std::filesystem::remove(certificate);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(),
              "request failed: the server sent less than 1 byte per second for 1 second");
  }
  auto after = served.Read("/after");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_EQ(*after, "{}");
}

// A connection that one session verified is not lent to a session on the same engine that
// trusts other certificates.
TEST_F(DelayServerTest, ASharedEngineKeepsEachSessionsTrust) {
  startAnsweringEmptyObjects();
  auto engine = newEngine();
  Session trusting = mustOpen("key", settings_, {.engine = engine});
  ASSERT_TRUE(trusting.Read("/account"));
  Environment systemTrust = settings_;
  systemTrust.unset("SSL_CERT_FILE");
  Session doubting = mustOpen("key", systemTrust, {.engine = engine});
  auto answer = doubting.Read("/account");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().text(), HasSubstr("certificate"));
  EXPECT_EQ(server_->requestsServed(), 1);
}

// Answers larger than what a transfer reads at once, alone and side by side, first on the
// connection and later: none may stop halfway.
TEST_F(DelayServerTest, LargeAnswersOverHTTP2ArriveWhole) {
  const std::vector<size_t> sizes = {1, 16383, 16385, 40000, 65536, 300000, 2000000};
  start(
      [](std::string_view, std::string_view target) {
        size_t size = std::stoul(std::string(target.substr(target.rfind('/') + 1)));
        std::string body(size, 'x');
        for (size_t i = 0; i < size; i += 997) body[i] = static_cast<char>('a' + i % 26);
        return testlib::DelayReply{200, body};
      },
      {std::chrono::milliseconds(0), true, 100000, 16});
  auto expected = [](size_t size) {
    std::string body(size, 'x');
    for (size_t i = 0; i < size; i += 997) body[i] = static_cast<char>('a' + i % 26);
    return body;
  };
  Session session = mustOpen("key", settings_);
  std::vector<std::string> paths;
  for (size_t size : sizes) paths.push_back("/body/" + std::to_string(size));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "one after another" : "side by side");
    std::vector<Result<std::string>> answers;
    if (round == 0) {
      for (const auto& path : paths) answers.push_back(readAllAtOnce(session, {path})[0]);
    } else {
      answers = readAllAtOnce(session, paths);
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(sizes[i]);
      ASSERT_TRUE(answers[i]) << answers[i].error().text();
      EXPECT_TRUE(*answers[i] == expected(sizes[i])) << "got " << answers[i]->size() << " bytes";
    }
  }
  EXPECT_EQ(server_->connectionsAccepted(), 1);
}

}  // namespace
}  // namespace odx::httpapi
