// Tools and helpers the protocol tests share: a catalog of small tools that echo, fail,
// throw or wait, and the handshake lines.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <istream>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/connection.h"
#include "mcp/server.h"

namespace odx::mcp::testtools {

inline std::string initializeLine(std::string_view version, std::string_view id = "0",
                                  std::string_view capabilities = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
         R"(,"method":"initialize","params":{"protocolVersion":")" + std::string(version) +
         R"(","capabilities":)" + std::string(capabilities) +
         R"(,"clientInfo":{"name":"test-client","version":"1.0.0"}}})";
}

inline std::string initializeReply(std::string_view version, std::string_view id = "0") {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"result":{"protocolVersion":")" +
         std::string(version) +
         R"(","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"test-server","version":"9.8.7"},"instructions":"Use the tools."}})";
}

inline const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// A ping with id 1 and its reply.
inline const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
inline const std::string kPong = R"({"jsonrpc":"2.0","id":1,"result":{}})";

inline std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// Opens once, and lets any number of waiters through from then on.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Whether count callers reached wait within a generous bound.
  bool awaitArrivals(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

// An output that tests may read while workers write to it.
class LineSink : public std::streambuf {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Whether count lines were written within a generous bound.
  bool awaitLines(size_t count) {
    std::unique_lock lock(mutex_);
    return grew_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_ >= count; });
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    char byte = traits_type::to_char_type(c);
    xsputn(&byte, 1);
    return c;
  }
  std::streamsize xsputn(const char* bytes, std::streamsize count) override {
    std::lock_guard lock(mutex_);
    text_.append(bytes, static_cast<size_t>(count));
    lines_ += static_cast<size_t>(std::count(bytes, bytes + count, '\n'));
    grew_.notify_all();
    return count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string text_;
  size_t lines_ = 0;
};

// A connection whose client has been through the handshake, declaring the capabilities given;
// a test reads what it wrote while workers write.
class Connected {
 public:
  explicit Connected(Catalog catalog, ServeOptions options = {},
                     std::string_view capabilities = "{}", std::string_view version = "2025-11-25")
      : catalog_(std::move(catalog)), out_(&sink_), connection_(catalog_, out_, options) {
    connection_.receive(initializeLine(version, "0", capabilities));
    connection_.receive(kInitialized);
  }
  Connection& connection() { return connection_; }
  // The lines written after the handshake.
  std::vector<std::string> lines() {
    auto all = splitLines(sink_.text());
    return {all.begin() + 1, all.end()};
  }
  bool awaitLines(size_t count) { return sink_.awaitLines(count + 1); }

 private:
  Catalog catalog_;
  LineSink sink_;
  std::ostream out_;
  Connection connection_;
};

// A server serving on a thread of its own over pipes, as a client runs it: the test writes the
// client's messages and reads the server's.
class PipedServer {
 public:
  explicit PipedServer(const Server& server) {
    if (::pipe(toServer_) != 0 || ::pipe(fromServer_) != 0) throw std::runtime_error("no pipe");
    thread_ = std::thread([this, &server] {
      __gnu_cxx::stdio_filebuf<char> inBuffer(toServer_[0], std::ios::in);
      __gnu_cxx::stdio_filebuf<char> outBuffer(fromServer_[1], std::ios::out);
      std::istream in(&inBuffer);
      std::ostream out(&outBuffer);
      served_ = server.serve(in, out);
    });
  }
  ~PipedServer() {
    endInput();
    if (thread_.joinable()) thread_.join();
    ::close(fromServer_[0]);
  }
  PipedServer(const PipedServer&) = delete;
  PipedServer& operator=(const PipedServer&) = delete;

  // Writes the client's text whole; false when it could not.
  bool send(std::string_view text) {
    return ::write(toServer_[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // The client closes the server's input.
  void endInput() {
    if (toServer_[1] >= 0) ::close(std::exchange(toServer_[1], -1));
  }
  // Everything the server writes until it ends, shown to seen after each read; what it wrote so
  // far once it has written nothing for ten seconds.
  std::string readAll(const std::function<void(const std::string& sofar)>& seen = nullptr) {
    std::string output;
    char chunk[65536];
    pollfd ready{fromServer_[0], POLLIN, 0};
    for (ssize_t got;
         ::poll(&ready, 1, 10000) > 0 && (got = ::read(fromServer_[0], chunk, sizeof chunk)) > 0;) {
      output.append(chunk, static_cast<size_t>(got));
      if (seen) seen(output);
    }
    return output;
  }
  // What serve returned, once it has.
  Result<void> served() {
    if (thread_.joinable()) thread_.join();
    return served_;
  }

 private:
  int toServer_[2] = {-1, -1};
  int fromServer_[2] = {-1, -1};
  Result<void> served_ = fail("not served");
  std::thread thread_;
};

inline nlohmann::ordered_json echoSchema() {
  return nlohmann::ordered_json::parse(
      R"({"type":"object","properties":{"text":{"type":"string","description":"what to say"}},"required":["text"],"additionalProperties":false})");
}

inline nlohmann::ordered_json noArguments() {
  return nlohmann::ordered_json::parse(R"({"type":"object","additionalProperties":false})");
}

// echo answers its text; fail answers an error result; throws throws; wait waits for the gate,
// then answers "done".
inline Catalog testCatalog(Gate* gate = nullptr) {
  Catalog catalog{{"test-server", "9.8.7", "Use the tools."}, {}};
  catalog.tools.push_back({"echo",
                           "Say the text back.",
                           {true, false, std::nullopt, false},
                           echoSchema(),
                           [](const nlohmann::json& arguments, ToolCall&) {
                             return ToolResult{arguments["text"].get<std::string>(), false};
                           }});
  catalog.tools.push_back({"fail",
                           "Fail.",
                           {false, true, true, std::nullopt},
                           noArguments(),
                           [](const nlohmann::json&, ToolCall&) {
                             return ToolResult{"it failed", true};
                           }});
  catalog.tools.push_back(
      {"throws", "Throw.", {}, noArguments(), [](const nlohmann::json&, ToolCall&) -> ToolResult {
         throw std::runtime_error("x");
       }});
  catalog.tools.push_back(
      {"wait", "Wait for the gate.", {}, noArguments(), [gate](const nlohmann::json&, ToolCall&) {
         if (gate) gate->wait();
         return ToolResult{"done", false};
       }});
  return catalog;
}

inline std::string callLine(std::string_view id, std::string_view tool,
                            std::string_view arguments = "{}") {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
         R"(,"method":"tools/call","params":{"name":")" + std::string(tool) + R"(","arguments":)" +
         std::string(arguments) + "}}";
}

inline std::string textReply(std::string_view id, std::string_view text, bool isError = false) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) +
         R"(,"result":{"content":[{"type":"text","text":)" + nlohmann::json(text).dump() +
         R"(}],"isError":)" + (isError ? "true" : "false") + "}}";
}

}  // namespace odx::mcp::testtools
