// The built `ondrix mcp` over real pipes, fed thousands of malformed, oversized, out-of-order
// and mistyped messages among correct calls of its own tools: every request gets exactly one
// well-formed reply under its id (or one error without an id, when the id cannot be read), no
// notification or client reply is answered, and correct calls are served throughout and after.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testlib/process.h"

namespace odx::testlib {
namespace {

using nlohmann::json;

const std::string ondrixProgram = ODX_BINARY_DIR "/ondrix";
constexpr char kNoKey[] = "No API key. `ondrix key save` stores one; ODX_API_KEY overrides it.";
constexpr char kNothingToChange[] =
    "Nothing to change. Give destinations, important_only or reply_from_alias.";

class Flood {
 public:
  explicit Flood(uint32_t seed) : random_(seed) {}

  void handshake() {
    request("initialize", {{"protocolVersion", "2025-11-25"},
                           {"capabilities", json::object()},
                           {"clientInfo", {{"name", "flood"}, {"version", "1"}}}});
    line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    initialized_ = true;
  }

  // A call whose whole result is known once the session is initialized: no key is needed to
  // refuse it, and none is there.
  void correctCall() {
    if (pick(2)) {
      call("addresses_edit", {{"address", "a@example.com"}}, result(kNothingToChange));
    } else {
      call("overview", {{"find", randomText(pick(20))}}, result(kNoKey));
    }
  }

  void generate(int n) {
    for (int i = 0; i < n; ++i) {
      switch (pick(10)) {
        case 0:
          correctCall();
          break;
        case 1:
          mistypedCall();
          break;
        case 2:  // text that is not JSON, or a message cut short
          anonymousLine(pick(2) ? randomText(1 + pick(60))
                                : R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                                      R"(,"method":"tools/call","params":{"name":"ov)");
          break;
        case 3:  // bytes that are not UTF-8, or a NUL, inside a string
          anonymousLine(std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping","x":")") +
                        (pick(2) ? std::string("\xff\xfe", 2) : std::string("a\0b", 3)) + "\"}");
          break;
        case 4:
          notification();
          break;
        case 5:  // out of order: a second handshake, a reply to a request never made
          if (initialized_ && pick(2)) {
            request("initialize", {{"protocolVersion", "2025-11-25"}});
          } else {
            line(R"({"jsonrpc":"2.0","id":)" + std::to_string(++counter_) +
                 R"(,"result":{"content":[]}})");
          }
          break;
        case 6:
          request(randomText(1 + pick(15)), json::object());
          break;
        case 7: {  // ids that are neither strings nor integers
          const std::vector<std::string> ids = {"null", "1.5", "true", "{}", "[2]"};
          anonymousLine(R"({"jsonrpc":"2.0","id":)" + ids[pick(ids.size())] +
                        R"(,"method":"ping"})");
          break;
        }
        case 8:  // nested too deep to be read
          anonymousLine(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" +
                        std::string(500, '[') + std::string(500, ']') + "}}");
          break;
        default:
          request("ping", json::object());
          break;
      }
    }
  }

  // Longer than the server reads as one message.
  void oversized() { anonymousLine(R"({"x":")" + std::string(size_t{11} << 20, 'a') + "\"}"); }

  void mistypedCall() {
    struct Mistake {
      std::string tool;
      json arguments;
    };
    const std::vector<Mistake> mistakes = {
        {"addresses_new", {{"address", 7}, {"destinations", nullptr}}},
        {"addresses_new", {{"address", "a@example.com"}}},
        {"addresses_edit", {{"address", "a@example.com"}, {"important_only", "yes"}}},
        {"addresses_edit", {{"address", "a@example.com"}, {"destinations", {1, 2}}}},
        {"addresses_resume", {{"address", "a@example.com"}, {"mode", "hold"}}},
        {"overview", {{"needs_dns", nullptr}}},
        {"dns", json::object()},
        {"dns", {{"domain", {"example.com"}}}},
    };
    const Mistake& mistake = mistakes[pick(mistakes.size())];
    call(mistake.tool, mistake.arguments, std::nullopt);
    if (initialized_) refused_.insert(ids_.back());
  }

  void notification() {
    const std::vector<std::string> lines = {
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"never"}})",
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":7})",
        R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"overview"}})",
        R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})",
    };
    line(lines[pick(lines.size())]);
  }

  const std::string& input() const { return input_; }
  const std::vector<std::string>& ids() const { return ids_; }
  const std::map<std::string, json>& exact() const { return exact_; }
  const std::set<std::string>& refused() const { return refused_; }
  int anonymous() const { return anonymous_; }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  std::string randomText(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(' ' + pick(95));
    return text;
  }
  // Ids of both types, each once.
  std::string nextId() {
    ++counter_;
    return counter_ % 2 ? std::to_string(counter_) : "\"s" + std::to_string(counter_) + "\"";
  }
  static json result(std::string text) {
    return {{"content", {{{"type", "text"}, {"text", std::move(text)}}}}, {"isError", true}};
  }

  void line(const std::string& text) { input_ += text + "\n"; }
  void anonymousLine(const std::string& text) {
    line(text);
    ++anonymous_;
  }
  void request(const std::string& method, const json& params) {
    std::string id = nextId();
    line(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":)" + json(method).dump() +
         R"(,"params":)" + params.dump() + "}");
    ids_.push_back(id);
  }
  void call(const std::string& tool, const json& arguments, std::optional<json> expected) {
    request("tools/call", {{"name", tool}, {"arguments", arguments}});
    if (expected && initialized_) exact_[ids_.back()] = *expected;
  }

  std::mt19937 random_;
  std::string input_;
  std::vector<std::string> ids_;
  std::map<std::string, json> exact_;
  std::set<std::string> refused_;
  int anonymous_ = 0;
  int counter_ = 0;
  bool initialized_ = false;
};

TEST(MCPUnderFlood, EveryRequestIsAnsweredOnceAndCorrectCallsAreServedAfter) {
  Flood flood(20261215);
  // Before the handshake: every request is answered all the same.
  flood.generate(100);
  flood.handshake();
  flood.generate(1500);
  flood.oversized();
  flood.generate(1500);
  flood.oversized();
  for (int i = 0; i < 50; ++i) flood.correctCall();

  auto config =
      std::filesystem::temp_directory_path() / ("ondrix-flood-" + std::to_string(::getpid()));
  ProcessResult r = runProcess(ondrixProgram, {"mcp"}, flood.input(),
                               {{"ODX_API_KEY", std::nullopt},
                                {"ODX_API_URL", "http://127.0.0.1:9/v1"},
                                {"XDG_CONFIG_HOME", config.string()},
                                {"HOME", config.string()}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  std::map<std::string, int> answered;
  int anonymous = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    json reply = json::parse(line, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << line.substr(0, 200);
    ASSERT_EQ(reply.value("jsonrpc", ""), "2.0") << line.substr(0, 200);
    ASSERT_NE(reply.contains("result"), reply.contains("error")) << line.substr(0, 200);
    if (reply.contains("error")) {
      ASSERT_TRUE(reply["error"]["code"].is_number_integer()) << line.substr(0, 200);
      ASSERT_TRUE(reply["error"]["message"].is_string()) << line.substr(0, 200);
    }
    if (!reply.contains("id")) {
      ++anonymous;
      continue;
    }
    std::string id = reply["id"].dump();
    ++answered[id];
    if (auto expected = flood.exact().find(id); expected != flood.exact().end()) {
      EXPECT_EQ(reply["result"], expected->second) << id;
    }
    if (flood.refused().contains(id)) {
      EXPECT_TRUE(reply["result"]["content"][0]["text"].get<std::string>().starts_with(
          "validating \"arguments\": "))
          << line;
    }
  }
  EXPECT_EQ(anonymous, flood.anonymous());
  for (const std::string& id : flood.ids()) EXPECT_EQ(answered[id], 1) << id;
  EXPECT_EQ(answered.size(), flood.ids().size());
}

// A client that closes its end of the server's output: the write fails, and the server ends
// with that failure as its error line, not killed by SIGPIPE.
TEST(MCPClientGone, AClosedOutputEndsTheServerWithItsErrorLine) {
  int input[2];
  int output[2];
  int errors[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe(output), 0);
  ASSERT_EQ(::pipe(errors), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Whatever this test process does with SIGPIPE, the server starts as a client starts it.
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    ::dup2(errors[1], 2);
    for (int fd : {input[0], input[1], output[0], output[1], errors[0], errors[1]}) ::close(fd);
    ::execl(ondrixProgram.c_str(), "ondrix", "mcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  ::close(errors[1]);
  // The client goes away before the server has answered anything.
  ::close(output[0]);
  std::string handshake =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
      R"("capabilities":{},"clientInfo":{"name":"gone","version":"1"}}})"
      "\n";
  ASSERT_EQ(::write(input[1], handshake.data(), handshake.size()),
            static_cast<ssize_t>(handshake.size()));
  ::close(input[1]);
  std::string err;
  char chunk[4096];
  for (ssize_t got; (got = ::read(errors[0], chunk, sizeof chunk)) > 0;) err.append(chunk, got);
  ::close(errors[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(err, "Error: Couldn't write a reply to the client\n");
}

}  // namespace
}  // namespace odx::testlib
