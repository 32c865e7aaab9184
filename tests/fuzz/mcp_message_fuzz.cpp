// The assistant server's message handling: a client's whole input, one message a line, served
// by a server with a few test tools. Whatever arrives, the server keeps serving, every line it
// writes is one whole JSON-RPC reply, and a tool runs only with arguments its schema allows.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "json_values.h"
#include "jsontext/jsontext.h"
#include "mcp/server.h"

namespace {

using odx::mcp::Server;
using odx::mcp::ToolResult;
using Value = nlohmann::json;
using Schema = nlohmann::ordered_json;

Server testServer() {
  Server server({"fuzz-server", "0.0.1", "Use the tools."});
  FUZZ_CHECK(
      server.addTool("echo", "Say the text back.", {true, true, std::nullopt, false},
                     Schema::parse(R"({"type":"object","properties":{"text":{"type":"string"}},
                                   "required":["text"],"additionalProperties":false})"),
                     [](const Value& arguments, odx::mcp::ToolCall&) {
                       FUZZ_CHECK(arguments.is_object() && arguments.size() == 1);
                       return ToolResult{arguments.at("text").get<std::string>(), false};
                     }));
  FUZZ_CHECK(
      server.addTool("count", "Count things.", {}, Schema::parse(R"({"type":"object","properties":{
          "n":{"type":"integer"},
          "tags":{"type":["array","null"],"items":{"type":"string"}},
          "options":{"type":"object","properties":{"ratio":{"type":"number"}},
                     "additionalProperties":{"type":"boolean"}}},
          "required":["n"],"additionalProperties":false})"),
                     [](const Value& arguments, odx::mcp::ToolCall&) {
                       FUZZ_CHECK(readsAsInteger(arguments.at("n")));
                       if (arguments.contains("tags") && !arguments["tags"].is_null()) {
                         for (const Value& tag : arguments["tags"]) FUZZ_CHECK(tag.is_string());
                       }
                       if (arguments.contains("options")) {
                         for (const auto& [key, option] : arguments["options"].items()) {
                           FUZZ_CHECK(key == "ratio" ? option.is_number() : option.is_boolean());
                         }
                       }
                       return ToolResult{std::to_string(arguments["n"].get<int64_t>()), false};
                     }));
  FUZZ_CHECK(server.addTool("fail", "Fail.", {false, false, true, std::nullopt},
                            Schema::parse(R"({"type":"object"})"),
                            [](const Value&, odx::mcp::ToolCall&) {
                              return ToolResult{"it failed", true};
                            }));
  FUZZ_CHECK(server.addTool(
      "throws", "Throw.", {}, Schema::parse(R"({"type":"object"})"),
      [](const Value&, odx::mcp::ToolCall&) -> ToolResult { throw std::runtime_error("thrown"); }));
  return server;
}

void checkReply(const Value& reply) {
  FUZZ_CHECK(reply.is_object());
  FUZZ_CHECK(reply.value("jsonrpc", "") == "2.0");
  FUZZ_CHECK(reply.contains("result") != reply.contains("error"));
  if (reply.contains("error")) {
    FUZZ_CHECK(reply["error"]["code"].is_number_integer());
    FUZZ_CHECK(reply["error"]["message"].is_string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Server server = testServer();
  odx::mcp::ServeOptions options;
  // Small enough that some inputs hold a line over the limit.
  options.maxLineBytes = 1024;
  options.maxConcurrentCalls = 2;
  options.maxWaitingCalls = 4;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  FUZZ_CHECK(server.serve(in, out, options).has_value());

  std::istringstream replies(out.str());
  for (std::string line; std::getline(replies, line);) {
    const Value reply = Value::parse(line, nullptr, false);
    FUZZ_CHECK(!reply.is_discarded());
    if (reply.is_array()) {
      FUZZ_CHECK(!reply.empty());
      for (const Value& item : reply) checkReply(item);
    } else {
      checkReply(reply);
    }
  }
  FUZZ_CHECK(out.str().empty() || out.str().ends_with('\n'));

  // One line that is not JSON gets exactly one reply: a parse error, or the refusal of a line
  // too long or nested too deep, which are not read at all.
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (line.find('\n') == std::string_view::npos &&
      line.find_first_not_of(" \t\r") != std::string_view::npos && !odx::jsontext::validate(line)) {
    const Value reply = Value::parse(out.str(), nullptr, false);
    FUZZ_CHECK(reply.is_object() && reply.contains("error"));
    const int code = reply["error"]["code"].get<int>();
    FUZZ_CHECK(code == -32700 || code == -32600);
  }
  return 0;
}
