/*
 * Turns a sandbox's URL and key into a checked target and sends it single POST requests with JSON
 * bodies. The flags bound by addTargetFlags are read by targetOf once the command line is parsed;
 * it settles the URL first, through parseSandboxURL, and then the key. postToSandbox trusts the
 * target it is given and checks neither again, so a target should come from targetOf. Failures
 * travel back as text for the user, whether the input was wrong, the connection failed or the
 * sandbox refused.
 */
#include "sandbox/client.h"

#include <fmt/format.h>
#include <httplib.h>

#include "keyfile/keyfile.h"
#include "sandbox/options.h"
#include "support/numbers.h"
#include "support/quote.h"
#include "support/strings.h"

namespace odx::sandbox {

// Splits the URL by hand into host, port and path. A wrong form gets one shared message, built up
// front; a well-formed URL with a host that isn't loopback gets its own, which gives the reason.
std::expected<SandboxURL, std::string> parseSandboxURL(std::string_view url) {
  const std::string shape = fmt::format(
      "The sandbox's URL is http://HOST:PORT/v1 on this computer, such as "
      "http://127.0.0.1:{}/v1, not {}.",
      kDefaultPort, quote(url));
  if (!url.starts_with("http://")) return std::unexpected(shape);
  std::string_view rest = url.substr(7);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  SandboxURL parsed;
  // Trailing slashes go because postToSandbox appends its path directly: "/v1/" becomes "/v1", and
  // a lone "/" becomes empty.
  if (slash != std::string_view::npos) parsed.path = trimRight(rest.substr(slash), "/");
  std::string_view port;
  if (authority.starts_with('[')) {
    // In "[::1]:8725" the bracket closes at index 4, so the host is the 3 characters "::1" and
    // what follows is ":8725". Anything after the bracket other than a colon is refused.
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(shape);
    parsed.host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::unexpected(shape);
    if (!after.empty()) port = after.substr(1);
  } else {
    // Splits at the first colon, so an IPv6 address without brackets leaves a colon in the port
    // text and fails the digit check below.
    size_t colon = authority.find(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  // The second test catches "localhost:", where the port text is empty although a colon was
  // written. Without it, such a URL would quietly get the default port 80.
  if (!port.empty() || authority.ends_with(':')) {
    std::optional<uint64_t> number = parseDigits(port);
    // The range is checked before the cast to int. Port 0 is refused because a client can't
    // connect to it.
    if (!number || *number == 0 || *number > 65535) return std::unexpected(shape);
    parsed.port = static_cast<int>(*number);
  }
  // Must come before the loopback check, which is given an address and not a name. The client then
  // connects to that address without looking up "localhost".
  if (parsed.host == "localhost") parsed.host = "127.0.0.1";
  if (!isLoopbackAddress(parsed.host)) {
    return std::unexpected(fmt::format(
        "ondrix-sandbox talks only to a sandbox on this computer (127.0.0.0/8, [::1] or "
        "localhost), not to {}: the sandbox has no TLS, and the key would travel in the clear.",
        quote(parsed.host)));
  }
  return parsed;
}

// The flag set writes into flags during parsing, so flags must live at least as long as the
// command that owns the set.
void addTargetFlags(cli::FlagSet& set, TargetFlags& flags) {
  set.stringVar(&flags.url, "url", '\0', "",
                fmt::format("the sandbox's `URL`, such as http://127.0.0.1:{}/v1\n"
                            "(default: ODX_API_URL)",
                            kDefaultPort));
  set.stringVar(&flags.key, "key", '\0', "",
                "the sandbox's API `KEY` (default: ODX_API_KEY, else the key that\n"
                "ondrix key save stored)");
}

// What counts is whether a flag was given, not whether it has a value: --url "" does not fall back
// to ODX_API_URL but ends in the message that asks for a URL.
Result<SandboxTarget> targetOf(const cli::Command& cmd, const TargetFlags& flags,
                               const Environment& environment, std::string_view seeHelp) {
  const std::string url = cmd.changed("url") ? flags.url : environment.get("ODX_API_URL");
  if (url.empty()) {
    return fail(
        fmt::format("Name the sandbox with --url or ODX_API_URL, such as "
                    "http://127.0.0.1:{}/v1. {}",
                    kDefaultPort, seeHelp));
  }
  auto parsed = parseSandboxURL(url);
  if (!parsed) return fail(parsed.error());
  SandboxTarget target{*parsed, flags.key};
  // Says where the key came from, so that checkKey can be told which source a bad key belongs to.
  // It is replaced when the key is loaded instead.
  std::string source = "--key";
  if (!cmd.changed("key")) {
    auto loaded = keyfile::Load(environment, keyfile::configFolder(environment));
    if (!loaded) return std::unexpected(loaded.error());
    target.key = loaded->key;
    source = loaded->source;
  }
  // Both ways to get a key can end here with an empty one: --key "" as well as a load that
  // succeeded without finding any.
  if (target.key.empty()) {
    return fail(fmt::format(
        "Give the sandbox's API key with --key or ODX_API_KEY, or save it with ondrix key save. {}",
        seeHelp));
  }
  // The key goes into a header line.
  if (auto good = keyfile::checkKey(target.key, source); !good) {
    return std::unexpected(good.error());
  }
  return target;
}

namespace {

// The error an answer of the sandbox stands for: the problem's detail and its field errors,
// or the status when the answer holds no problem.
std::string answerError(const httplib::Response& response) {
  // With exceptions turned off, a body that isn't JSON becomes a discarded value, which is no
  // object and so ends in the plain status message.
  nlohmann::json problem = nlohmann::json::parse(response.body, nullptr, false);
  if (!problem.is_object() || !problem.contains("detail") || !problem["detail"].is_string()) {
    return fmt::format("The sandbox answered {}.", response.status);
  }
  std::string text = problem["detail"].get<std::string>();
  if (problem.contains("errors") && problem["errors"].is_array()) {
    for (const nlohmann::json& e : problem["errors"]) {
      if (!e.is_object()) continue;
      text += fmt::format("\n  {}: {}", e.value("field", ""), e.value("detail", ""));
    }
  }
  return text;
}

// How long a request waits for the connection, and then for each part of the answer.
constexpr int kConnectSeconds = 5;
constexpr int kAnswerSeconds = 30;

// What went wrong with the connection, in words: cpp-httplib names its errors in one word.
std::string connectionFailure(httplib::Error error) {
  // The two messages with a time in them print the constants that postToSandbox sets as timeouts,
  // so they stay right when those change.
  switch (error) {
    case httplib::Error::Connection:
      return "nothing answers there";
    case httplib::Error::ConnectionTimeout:
      return fmt::format("it didn't take the connection within {} seconds", kConnectSeconds);
    case httplib::Error::Read:
      return fmt::format("its answer broke off, or didn't come within {} seconds", kAnswerSeconds);
    case httplib::Error::Write:
      return "the request couldn't be sent";
    default:
      return httplib::to_string(error);
  }
}

}  // namespace

std::expected<nlohmann::json, std::string> postToSandbox(const SandboxTarget& target,
                                                         std::string_view path,
                                                         const nlohmann::json& body,
                                                         int expectedStatus) {
  httplib::Client client(target.url.host, target.url.port);
  client.set_connection_timeout(kConnectSeconds);
  client.set_read_timeout(kAnswerSeconds);
  httplib::Headers headers{{"Authorization", "Bearer " + target.key}};
  const std::string fullPath = target.url.path + std::string(path);
  // The replace handler puts U+FFFD in place of bytes that aren't valid UTF-8; by default dump
  // would throw on them. The -1 keeps the JSON on one line.
  httplib::Result result = client.Post(
      fullPath.c_str(), headers,
      body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  // The result is empty only when no complete HTTP answer came. An answer with an error status is
  // still a result and is handled below.
  if (!result) {
    // The host is stored without brackets, so an IPv6 one gets them back for the message: "::1" is
    // shown as [::1]:8725, which can be told apart from its port.
    const std::string host = target.url.host.find(':') == std::string::npos
                                 ? target.url.host
                                 : "[" + target.url.host + "]";
    return std::unexpected(fmt::format(
        "Couldn't reach the sandbox at {}:{}: {}. Start one with ondrix-sandbox, or name the one "
        "that runs with --url.",
        host, target.url.port, connectionFailure(result.error())));
  }
  // The match is exact: even a 200 is an error when 201 was expected.
  if (result->status != expectedStatus) return std::unexpected(answerError(*result));
  nlohmann::json answer = nlohmann::json::parse(result->body, nullptr, false);
  // An empty body fails to parse too, so this function suits only requests whose success is
  // answered with JSON.
  if (answer.is_discarded()) return std::unexpected("The sandbox's answer isn't JSON.");
  return answer;
}

}  // namespace odx::sandbox
