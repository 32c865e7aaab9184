// The built command line against a broken or hostile HTTP/2 server: each attack ends in a
// clear error or a correct result within the stall limit, with bounded memory, never a hang.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testlib/hostile_server.h"
#include "testlib/process.h"
#include "testlib/sanitizers.h"

namespace odx::testlib {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// An answer stalled longer than this fails; the attacks that send no answer end with it.
constexpr int stallSeconds = 1;
// The stall limit of the runs that must succeed: a thousand requests sent again on a new
// connection can wait their turn longer than a second on a loaded machine (and in the
// sanitizers' builds), and a request truly lost still ends with a count of 0 well within the
// time limit.
constexpr int patientStallSeconds = 10;
// Far beyond what any case takes: a run that reaches it hangs.
constexpr seconds timeLimit(30);
// The most memory a run may hold at once; a quiet run of ondrix holds about 15 MiB, and the
// overview of a thousand domains about 45 MiB. AddressSanitizer's runtime, its shadow and its
// quarantine of freed memory make a run of its build hold several times as much.
constexpr long peakLimitKiB = addressSanitizer ? 400 << 10 : 100 << 10;
// The quarantine holds up to 256 MiB of freed memory, and within the stall limit a flood has
// curl's TLS free that much: the runs' quarantine is kept smaller, so that what a run holds
// stays the client's own memory, and well within the limit, however fast the flood.
constexpr const char* quarantineOption = "quarantine_size_mb=64";

// The thousand domains of the overview, in pages of 250, and their counts: never 0, so that a
// count lost along the way (shown as 0) changes the output.
constexpr int domainCount = 1000;

std::pair<int, std::string> overviewAnswer(const HostileServer::Http2Request& request) {
  const std::string& path = request.path;
  if (path.starts_with("/v1/domains?")) {
    int page = 0;
    if (auto cursor = path.find("cursor=p"); cursor != std::string::npos) {
      page = std::stoi(path.substr(cursor + 8));
    }
    std::string items;
    for (int i = page * 250; i < (page + 1) * 250; ++i) {
      items += fmt::format(R"({}{{"domain":"d{:04}.example.com","receiving_ready":true}})",
                           items.empty() ? "" : ",", i);
    }
    bool more = (page + 1) * 250 < domainCount;
    return {200, fmt::format(R"({{"data":[{}],"has_more":{},"next_cursor":"p{}"}})", items, more,
                             page + 1)};
  }
  // "/v1/domains/d0042.example.com/aliases/count"
  if (path.size() > 18 && path.ends_with("/count")) {
    int index = std::stoi(path.substr(13, 4));
    int total = path.ends_with("/aliases/count") ? index % 7 + 1 : index % 5 + 1;
    return {200, fmt::format(R"({{"total":{}}})", total)};
  }
  return {404, R"({"status":404,"detail":"Not here."})"};
}

class Http2Attacks : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(folder_); }

  // Runs ondrix against the server, with the stall limit short unless given.
  ProcessResult ondrix(const HostileServer& server, const std::vector<std::string>& args,
                       int stall = stallSeconds) {
    const fs::path certificate = folder_ / "server.pem";
    std::ofstream(certificate) << server.certificatePem();
    return runProcess(ODX_BINARY_DIR "/ondrix", args, "",
                      {{"ODX_API_URL", server.baseURL()},
                       {"ODX_API_KEY", "odx_test_0123456789"},
                       {"SSL_CERT_FILE", certificate.string()},
                       {"ODX_LOW_SPEED_TIME", std::to_string(stall)},
                       {"XDG_CONFIG_HOME", folder_.string()},
                       {"HOME", folder_.string()},
                       {"TZ", "UTC"},
                       {"ASAN_OPTIONS", sanitizerOptions()}},
                      timeLimit);
  }

  // The AddressSanitizer build's options for a run: this program's own, with the quarantine kept
  // small; none in the other builds.
  static std::optional<std::string> sanitizerOptions() {
    if (!addressSanitizer) return std::nullopt;
    const char* own = std::getenv("ASAN_OPTIONS");
    if (own == nullptr || *own == '\0') return quarantineOption;
    return std::string(own) + ":" + quarantineOption;
  }

  // Checks the bounds every run keeps, whatever its outcome.
  static void expectBounded(const ProcessResult& run) {
    EXPECT_LT(run.elapsed, timeLimit) << "it hung";
    EXPECT_LT(run.peakKiB, peakLimitKiB);
    RecordProperty("peak_kib", std::to_string(run.peakKiB));
    RecordProperty("elapsed_ms", std::to_string(run.elapsed.count()));
  }

 private:
  fs::path folder_ = [] {
    // A test of a parameter is named "Test/Parameter".
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    fs::path folder =
        fs::temp_directory_path() / ("ondrix-h2-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(folder);
    return folder;
  }();
};

// An attack, the command it meets and the error it ends in. Each is a test of its own, so that
// the attacks that send no answer, which last the stall limit, run side by side.
struct Attack {
  std::string name;
  HostileServer::Http2Act act;
  std::vector<std::string> args;
  std::string err;
};

std::vector<Attack> attacks() {
  const std::string stalled = fmt::format(
      "Error: request failed: the server sent less than 1 byte per second for {} second\n",
      stallSeconds);
  // nghttp2 allows a header block eight CONTINUATION frames.
  const std::string tooManyFrames =
      "Error: request failed: the server broke the rules of HTTP/2: too many CONTINUATION frames "
      "following a HEADER frame\n";
  const std::string stalledReading = fmt::format(
      "Error: failed to read response: the server sent less than 1 byte per second for {} "
      "second\n",
      stallSeconds);
  const std::vector<std::string> overview = {"overview"};
  // A request with a body: only a body waits for the window to open.
  const std::vector<std::string> newAlias = {"addresses", "new", "hi@example.com",
                                             "ana@example.net"};
  // Frames that carry no answer and ask for none, sent faster than any client takes them in.
  using Start = HostileServer::FloodStart;
  auto floodOf = [](uint8_t type, uint8_t flags, int32_t stream, std::string payload,
                    Start start = Start::atTheRequest) {
    return HostileServer::floodOf({type, flags, stream, std::move(payload)}, start);
  };
  const std::string windowOfOne("\0\0\0\1", 4);
  return {
      {"SettingsFlood", HostileServer::flood(NGHTTP2_SETTINGS), overview, stalled},
      {"PingFlood", HostileServer::flood(NGHTTP2_PING), overview, stalled},
      {"EndlessContinuation", HostileServer::endlessHeaders(false), overview, tooManyFrames},
      {"EndlessEmptyContinuation", HostileServer::endlessHeaders(true), overview, tooManyFrames},
      {"HeaderOf48MiBByHPACK", HostileServer::headerBomb(48 << 20), overview,
       "Error: request failed: the answer's headers are too large\n"},
      // curl sends a refused request again on a new connection, four times.
      {"StreamsRefusedAtOnce", HostileServer::resetStreams(NGHTTP2_REFUSED_STREAM), overview,
       "Error: request failed: Connection died, tried 5 times before giving up\n"},
      {"StreamsResetAtOnce", HostileServer::resetStreams(NGHTTP2_INTERNAL_ERROR), overview,
       "Error: request failed: HTTP/2 stream 1 was not closed cleanly: INTERNAL_ERROR (err 2)\n"},
      {"WindowNeverOpens", HostileServer::closedWindow(), newAlias, stalled},
      {"FloodOfPingAcknowledgementsNeverAskedFor",
       floodOf(NGHTTP2_PING, NGHTTP2_FLAG_ACK, 0, std::string(8, '\0')), overview, stalled},
      {"FloodOfWindowUpdatesForTheConnection", floodOf(NGHTTP2_WINDOW_UPDATE, 0, 0, windowOfOne),
       overview, stalled},
      {"FloodOfWindowUpdatesForTheRequestsStream",
       floodOf(NGHTTP2_WINDOW_UPDATE, 0, 1, windowOfOne), overview, stalled},
      // No dependency, weight 16.
      {"FloodOfPriorityFrames", floodOf(NGHTTP2_PRIORITY, 0, 1, std::string("\0\0\0\0\x0f", 5)),
       overview, stalled},
      {"FloodOfFramesOfATypeThatNoOneKnows", floodOf(0x42, 0, 0, "hi"), overview, stalled},
      {"FloodOfEmptyDataFramesAfterTheAnswersHeaders",
       floodOf(NGHTTP2_DATA, 0, 1, "", Start::afterTheHeaders), overview, stalledReading},
      {"FloodOfResetsOfAClosedStreamWhileTheNextPageWaits",
       floodOf(NGHTTP2_RST_STREAM, 0, 1, std::string(4, '\0'), Start::atTheNextPage), overview,
       stalled},
      // The first breaks the connection: curl says no answer came.
      {"ContinuationFramesThatContinueNoHeaderBlock",
       floodOf(NGHTTP2_CONTINUATION, NGHTTP2_FLAG_END_HEADERS, 1, std::string(1, '\x88')), overview,
       "Error: request failed: Empty reply from server\n"},
  };
}

class Http2Attack : public Http2Attacks, public ::testing::WithParamInterface<Attack> {};

TEST_P(Http2Attack, EndsInAClearErrorWithinTheStallLimit) {
  const Attack& attack = GetParam();
  HostileServer server(attack.act);
  ProcessResult run = ondrix(server, attack.args);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, attack.err);
  expectBounded(run);
}

INSTANTIATE_TEST_SUITE_P(Each, Http2Attack, ::testing::ValuesIn(attacks()),
                         [](const ::testing::TestParamInfo<Attack>& info) {
                           return info.param.name;
                         });

TEST_F(Http2Attacks, AGoAwayAmidAThousandOverviewCountsLosesNone) {
  HostileServer sound(HostileServer::serve(overviewAnswer));
  ProcessResult expected = ondrix(sound, {"overview"}, patientStallSeconds);
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_THAT(expected.out, HasSubstr("d0999.example.com"));

  // The first connection answers the listing's four pages and 296 counts, then goes away with
  // hundreds of counts in flight: they are sent again on a new connection.
  HostileServer goingAway(HostileServer::goAwayAfter(300, overviewAnswer));
  ProcessResult run = ondrix(goingAway, {"overview"}, patientStallSeconds);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out == expected.out) << "the overview changed";
  EXPECT_GE(goingAway.connectionCount(), 2);
  expectBounded(run);
}

}  // namespace
}  // namespace odx::testlib
