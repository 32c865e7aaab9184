// Thousands of malformed, oversized, out-of-order and mistyped messages: every request gets one
// well-formed reply under its id (or, when its id cannot be read, one error without an id),
// no notification or reply of the client is answered, and correct calls are served throughout
// and afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/server.h"
#include "test_tools.h"

namespace odx::mcp {
namespace {

using namespace testtools;
using nlohmann::json;

constexpr size_t kLineLimit = 4096;

// What one line (or one member of a batch) must bring back.
struct Expectation {
  std::vector<std::string> ids;              // a reply under each of these ids, as JSON texts
  std::map<std::string, std::string> exact;  // and for some of them, exactly this line
  int anonymous = 0;                         // errors without an id
};

class Flood {
 public:
  Flood(uint32_t seed, std::string version) : random_(seed), version_(std::move(version)) {}

  // Appends n generated messages; before the handshake while handshake is false.
  void generate(int n) {
    for (int i = 0; i < n; ++i) {
      if (!initialized_ && i == n / 20) {
        add(initializeLine(version_, R"("init")"), {{R"("init")"}, {}, 0});
        add(kInitialized, {});
        initialized_ = true;
      }
      if (pick(12) == 0 && batches()) {
        addBatch();
      } else {
        auto [line, expectation] = single(true);
        add(line, expectation);
      }
    }
  }

  // Correct calls, each with its exact reply.
  void correctCalls(int n) {
    for (int i = 0; i < n; ++i) {
      std::string id = nextId();
      std::string text = "after " + std::to_string(i);
      add(callLine(id, "echo", json{{"text", text}}.dump()),
          {{id}, {{id, textReply(id, text)}}, 0});
    }
  }

  const std::string& input() const { return input_; }
  const Expectation& expected() const { return expected_; }
  // The ids of each batch that expects a reply, one set per batch.
  const std::vector<std::set<std::string>>& batchIds() const { return batchIds_; }

 private:
  bool batches() const { return initialized_ && version_ == "2025-03-26"; }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
  std::string nextId() {
    ++counter_;
    return counter_ % 2 ? std::to_string(counter_) : "\"s" + std::to_string(counter_) + "\"";
  }
  std::string randomText(size_t length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>(' ' + pick(95));
    return text;
  }

  void add(const std::string& line, const Expectation& expectation) {
    input_ += line + "\n";
    merge(expectation);
  }
  void merge(const Expectation& expectation) {
    expected_.ids.insert(expected_.ids.end(), expectation.ids.begin(), expectation.ids.end());
    expected_.exact.insert(expectation.exact.begin(), expectation.exact.end());
    expected_.anonymous += expectation.anonymous;
  }

  void addBatch() {
    if (pick(10) == 0) {
      add("[]", {{}, {}, 1});
      return;
    }
    std::string line = "[";
    Expectation all;
    size_t size = 1 + pick(6);
    for (size_t i = 0; i < size; ++i) {
      auto [member, expectation] = single(false);
      line += (i ? "," : "") + member;
      all.ids.insert(all.ids.end(), expectation.ids.begin(), expectation.ids.end());
      all.exact.insert(expectation.exact.begin(), expectation.exact.end());
      all.anonymous += expectation.anonymous;
    }
    add(line + "]", all);
    if (!all.ids.empty() || all.anonymous) batchIds_.emplace_back(all.ids.begin(), all.ids.end());
  }

  // One message. Lines that cannot stand inside a batch (not JSON, too long) only when
  // wholeLine.
  std::pair<std::string, Expectation> single(bool wholeLine) {
    const std::string header = R"({"jsonrpc":"2.0","id":)";
    std::string id = nextId();
    Expectation reply{{id}, {}, 0};
    const Expectation none;
    const Expectation anonymous{{}, {}, 1};
    switch (pick(wholeLine ? 14 : 9)) {
      case 0: {  // a correct call, at times after a cancel of its id that comes too early
        std::string text = randomText(pick(40));
        std::string line = callLine(id, "echo", json{{"text", text}}.dump());
        if (!initialized_) return {line, reply};
        if (wholeLine && pick(4) == 0) {
          input_ +=
              R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id +
              "}}\n";
        }
        reply.exact[id] = textReply(id, text);
        return {line, reply};
      }
      case 1:
        reply.exact[id] = header + id + R"(,"result":{}})";
        return {header + id + R"(,"method":"ping","params":{"_meta":{"k":[1,2]}}})", reply};
      case 2: {  // requests that are not right: each is answered under its id
        const std::vector<std::string> bodies = {
            R"(,"method":"tools/call","params":[]})",
            R"(,"method":"tools/call","params":{"name":42}})",
            R"(,"method":"tools/call","params":{"name":"no such tool"}})",
            R"(,"method":"tools/call","params":{"name":"echo","arguments":"text"}})",
            R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":5}}})",
            R"(,"method":"tools/call","params":{"name":"echo","arguments":{}}})",
            R"(,"method":"tools/call","params":{"name":"echo","arguments":{"text":"a","b":1}}})",
            R"(,"method":"tools/list","params":"all"})",
            R"(,"method":"tools/list","params":{"cursor":"next"}})",
            R"(,"method":"tools/list"})",
            R"(,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
            R"(,"method":)" + json(randomText(pick(20))).dump() + "}",
            R"(,"method":null})",
            R"(,"method":["ping"]})",
            R"(,"method":"resources/read","params":{"uri":"x"}})",
        };
        // A second initialize is refused; a first one would end the flood's early part.
        std::string body = bodies[pick(bodies.size())];
        if (!initialized_ && body.find("initialize") != std::string::npos) body = bodies[0];
        if (pick(5) == 0) {
          const std::vector<std::string> versions = {R"({"jsonrpc":"1.0","id":)", R"({"id":)",
                                                     R"({"jsonrpc":2.0,"id":)"};
          return {versions[pick(versions.size())] + id + body, reply};
        }
        return {header + id + body, reply};
      }
      case 3: {  // an id that is neither a string nor an integer
        // 1e400 is too large for a double, so the parser takes the whole line for no JSON:
        // inside a batch it would spoil the batch.
        const std::vector<std::string> ids = {"null", "1.5", "true", "{}", "[7]", "1e400"};
        std::string line =
            header + ids[pick(ids.size() - (wholeLine ? 0 : 1))] + R"(,"method":"ping"})";
        return {line, anonymous};
      }
      case 4: {  // notifications, well formed or not: never answered
        const std::vector<std::string> lines = {
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"never"}})",
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":[1]}})",
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":"x"})",
            R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progressToken":1,"progress":2}})",
            R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo","arguments":{"text":"x"}}})",
            R"({"jsonrpc":"9","method":[],"params":7})",
            R"({"method":)" + json(randomText(pick(30))).dump() + "}",
        };
        return {lines[pick(lines.size())], none};
      }
      case 5:  // replies of the client to requests never made
        return {pick(2) ? header + id + R"(,"result":{"x":1}})"
                        : header + id + R"(,"error":{"code":-1,"message":"no"}})",
                none};
      case 6: {  // JSON that is not an object
        const std::vector<std::string> values = {"42", R"("ping")", "null", "true", "-0.5e3"};
        return {values[pick(values.size())], anonymous};
      }
      case 7:  // an object without a method: answered under its id
        return {header + id + R"(,"params":{}})", reply};
      case 8:  // a batch inside a batch, or where batches are not taken
        if (wholeLine && batches()) return single(wholeLine);
        return {"[" + header + id + R"(,"method":"ping"}])", anonymous};
      case 9:  // not JSON
        return {"#" + randomText(1 + pick(200)), anonymous};
      case 10: {  // a correct message cut short
        std::string line =
            header + id + R"(,"method":"ping","params":{"a":")" + randomText(pick(50)) + R"("}})";
        return {line.substr(0, 1 + pick(line.size() - 1)), anonymous};
      }
      case 11:  // longer than the limit
        return {header + id + R"(,"method":"ping","params":{"pad":")" +
                    std::string(kLineLimit + pick(3 * kLineLimit), 'p') + R"("}})",
                anonymous};
      case 12:  // nested too deeply
        return {std::string(200 + pick(2000), '['), anonymous};
      default:  // blank lines
        return {std::string(pick(4), ' ') + (pick(2) ? "\r" : ""), none};
    }
  }

  std::mt19937 random_;
  std::string version_;
  bool initialized_ = false;
  int counter_ = 0;
  std::string input_;
  Expectation expected_;
  std::vector<std::set<std::string>> batchIds_;
};

// Whether value is a well-formed reply; its id goes to id (empty when it has none).
::testing::AssertionResult wellFormedReply(const json& value, std::string& id) {
  if (!value.is_object()) return ::testing::AssertionFailure() << "not an object";
  for (const auto& [key, member] : value.items()) {
    if (key != "jsonrpc" && key != "id" && key != "result" && key != "error")
      return ::testing::AssertionFailure() << "extra key " << key;
  }
  if (value.value("jsonrpc", "") != "2.0") return ::testing::AssertionFailure() << "no jsonrpc";
  id.clear();
  if (value.contains("id")) {
    const auto& given = value["id"];
    if (!given.is_string() && !given.is_number_integer())
      return ::testing::AssertionFailure() << "bad id";
    id = given.dump();
  }
  if (value.contains("result") == value.contains("error"))
    return ::testing::AssertionFailure() << "not exactly one of result and error";
  if (value.contains("result")) {
    if (id.empty()) return ::testing::AssertionFailure() << "a result without id";
    if (!value["result"].is_object()) return ::testing::AssertionFailure() << "bad result";
    return ::testing::AssertionSuccess();
  }
  const auto& error = value["error"];
  if (!error.is_object() || !error.contains("code") || !error["code"].is_number_integer() ||
      !error.contains("message") || !error["message"].is_string() || error.size() != 2)
    return ::testing::AssertionFailure() << "bad error";
  return ::testing::AssertionSuccess();
}

class Robustness : public ::testing::TestWithParam<std::string> {};

TEST_P(Robustness, EveryRequestIsAnsweredOnceAndCorrectCallsKeepWorking) {
  Flood flood(20260815, GetParam());
  flood.generate(5000);
  flood.correctCalls(20);

  Server server({"test-server", "9.8.7", "Use the tools."});
  EXPECT_TRUE(server.addTool("echo", "Say the text back.", {true, false, std::nullopt, false},
                             echoSchema(), [](const json& arguments, ToolCall&) {
                               return ToolResult{arguments["text"].get<std::string>(), false};
                             }));
  ServeOptions options;
  options.maxLineBytes = kLineLimit;
  std::istringstream in(flood.input());
  std::ostringstream out;
  auto start = std::chrono::steady_clock::now();
  auto served = server.serve(in, out, options);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(served) << served.error().text();
  EXPECT_LT(elapsed, std::chrono::seconds(30));

  std::multiset<std::string> ids;
  int anonymous = 0;
  std::vector<std::set<std::string>> batches;
  auto take = [&](const json& reply, const std::string& line, std::set<std::string>* batch) {
    std::string id;
    ASSERT_TRUE(wellFormedReply(reply, id)) << line;
    if (id.empty()) {
      ++anonymous;
      return;
    }
    ids.insert(id);
    if (batch) batch->insert(id);
    if (auto exact = flood.expected().exact.find(id); exact != flood.expected().exact.end()) {
      EXPECT_EQ(reply.dump(), json::parse(exact->second).dump());
    }
  };
  for (const auto& line : splitLines(out.str())) {
    json reply = json::parse(line, nullptr, false);
    ASSERT_FALSE(reply.is_discarded()) << line;
    if (!reply.is_array()) {
      take(reply, line, nullptr);
      continue;
    }
    ASSERT_FALSE(reply.empty()) << "an empty batch reply";
    std::set<std::string> batch;
    for (const auto& member : reply) take(member, line, &batch);
    batches.push_back(batch);
  }

  std::multiset<std::string> expectedIds(flood.expected().ids.begin(), flood.expected().ids.end());
  std::vector<std::string> missing;
  std::vector<std::string> extra;
  std::ranges::set_difference(expectedIds, ids, std::back_inserter(missing));
  std::ranges::set_difference(ids, expectedIds, std::back_inserter(extra));
  EXPECT_EQ(missing, std::vector<std::string>{}) << "requests without a reply";
  EXPECT_EQ(extra, std::vector<std::string>{}) << "replies not asked for, or twice";
  EXPECT_EQ(anonymous, flood.expected().anonymous);
  auto expectedBatches = flood.batchIds();
  std::sort(batches.begin(), batches.end());
  std::sort(expectedBatches.begin(), expectedBatches.end());
  EXPECT_EQ(batches, expectedBatches);
  if (GetParam() == "2025-03-26") {
    EXPECT_GT(batches.size(), 100u);
  }
}

// Named for the ThreadSanitizer run too: batches are answered from several workers.
INSTANTIATE_TEST_SUITE_P(Concurrency, Robustness, ::testing::Values("2025-11-25", "2025-03-26"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return "V" + name;
                         });

}  // namespace
}  // namespace odx::mcp
