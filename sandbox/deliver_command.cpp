#include "sandbox/deliver_command.h"

#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "sandbox/options.h"
#include "sandbox/validate.h"
#include "support/numbers.h"
#include "support/quote.h"
#include "support/strings.h"

namespace odx::sandbox {

namespace {

constexpr std::string_view kSeeHelp = "Run ondrix-sandbox deliver --help for the flags.";

// "Name: value", as --header takes it.
std::expected<std::pair<std::string, std::string>, std::string> parseHeader(std::string_view text) {
  size_t colon = text.find(':');
  std::string_view name =
      colon == std::string_view::npos ? "" : trim(text.substr(0, colon), blanks);
  if (name.empty()) {
    return std::unexpected(
        fmt::format("--header takes \"Name: value\", such as \"List-Id: <news.example.com>\", "
                    "not {}.",
                    quote(text)));
  }
  return std::pair{std::string(name), std::string(trim(text.substr(colon + 1), blanks))};
}

// The error an answer of the sandbox stands for: the problem's detail and its field errors,
// or the status when the answer holds no problem.
std::string answerError(const httplib::Response& response) {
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

}  // namespace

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
  if (slash != std::string_view::npos) parsed.path = trimRight(rest.substr(slash), "/");
  std::string_view port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(shape);
    parsed.host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::unexpected(shape);
    if (!after.empty()) port = after.substr(1);
  } else {
    size_t colon = authority.find(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (!port.empty() || authority.ends_with(':')) {
    std::optional<uint64_t> number = parseDigits(port);
    if (!number || *number == 0 || *number > 65535) return std::unexpected(shape);
    parsed.port = static_cast<int>(*number);
  }
  if (parsed.host == "localhost") parsed.host = "127.0.0.1";
  if (!isLoopbackAddress(parsed.host)) {
    return std::unexpected(fmt::format(
        "ondrix-sandbox deliver sends only to a sandbox on this computer (127.0.0.0/8, [::1] or "
        "localhost), not to {}: the sandbox has no TLS, and the key would travel in the clear.",
        quote(parsed.host)));
  }
  return parsed;
}

std::expected<DeliverRequest, std::string> parseDeliverArgs(const std::vector<std::string>& args,
                                                            const std::string& envURL,
                                                            const std::string& envKey) {
  DeliverRequest request;
  std::string url = envURL;
  request.key = envKey;
  bool fromGiven = false, toGiven = false, subjectGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") {
      request.help = true;
      return request;
    }
    auto flag =
        readFlag(args, i, {"--url", "--key", "--from", "--to", "--subject", "--header", "--text"},
                 "ondrix-sandbox deliver");
    if (!flag) return std::unexpected(flag.error());
    const auto& [name, value] = *flag;
    if (name == "--url") {
      url = value;
    } else if (name == "--key") {
      request.key = value;
    } else if (name == "--from") {
      request.from = value;
      fromGiven = true;
    } else if (name == "--to") {
      request.to = value;
      toGiven = true;
    } else if (name == "--subject") {
      request.subject = value;
      subjectGiven = true;
    } else if (name == "--text") {
      request.text = value;
    } else {
      auto header = parseHeader(value);
      if (!header) return std::unexpected(header.error());
      request.headers.insert_or_assign(header->first, header->second);
    }
  }
  if (!fromGiven || !toGiven || !subjectGiven) {
    return std::unexpected(fmt::format("Give --from, --to and --subject. {}", kSeeHelp));
  }
  if (url.empty() || request.key.empty()) {
    return std::unexpected(fmt::format(
        "Name the sandbox with --url and --key, or with ODX_API_URL and ODX_API_KEY. {}",
        kSeeHelp));
  }
  auto parsed = parseSandboxURL(url);
  if (!parsed) return std::unexpected(parsed.error());
  request.url = *parsed;
  // The domain goes into the path as it is, so it must be a plain domain name.
  size_t at = request.to.rfind('@');
  if (at == std::string::npos || domainNameProblem(std::string_view(request.to).substr(at + 1))) {
    return std::unexpected(
        fmt::format("--to takes an address on one of the sandbox's domains, such as "
                    "hello@example.com, not {}.",
                    quote(request.to)));
  }
  return request;
}

std::expected<std::vector<std::string>, std::string> deliver(const DeliverRequest& request) {
  nlohmann::json body = {{"from", request.from}, {"to", request.to}, {"subject", request.subject}};
  if (request.text) body["text"] = *request.text;
  if (!request.headers.empty()) body["headers"] = request.headers;
  std::string domain = request.to.substr(request.to.rfind('@') + 1);

  httplib::Client client(request.url.host, request.url.port);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  httplib::Headers headers{{"Authorization", "Bearer " + request.key}};
  std::string path = fmt::format("{}/sandbox/domains/{}/deliver", request.url.path, domain);
  httplib::Result result = client.Post(
      path.c_str(), headers, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
      "application/json");
  if (!result) {
    return std::unexpected(fmt::format("Couldn't reach the sandbox at {}:{}: {}.", request.url.host,
                                       request.url.port, httplib::to_string(result.error())));
  }
  if (result->status != 201) return std::unexpected(answerError(*result));
  nlohmann::json answer = nlohmann::json::parse(result->body, nullptr, false);
  std::vector<std::string> ids;
  if (answer.is_object() && answer.contains("data") && answer["data"].is_array()) {
    for (const nlohmann::json& entry : answer["data"]) {
      if (entry.is_object() && entry.contains("id") && entry["id"].is_string()) {
        ids.push_back(entry["id"].get<std::string>());
      }
    }
  }
  if (ids.empty()) return std::unexpected("The sandbox's answer names no log entry.");
  return ids;
}

std::string deliverUsageText() {
  return fmt::format(
      "Usage: ondrix-sandbox deliver --from ADDRESS --to ADDRESS --subject TEXT [flags]\n"
      "\n"
      "Sends a test email into a running sandbox, as if it came in from outside: it goes where\n"
      "the domain's aliases say, and each place it went gets an entry in the domain's activity\n"
      "log. Prints the log id of each entry, one a line; ondrix activity DOMAIN LOG_ID shows it.\n"
      "\n"
      "Flags:\n"
      "  --from ADDRESS        the sender\n"
      "  --to ADDRESS          the recipient, on one of the sandbox's domains\n"
      "  --subject TEXT        the subject\n"
      "  --text TEXT           the body (default: none)\n"
      "  --header \"NAME: V\"    a header, such as \"List-Id: <news.example.com>\"; repeat for "
      "more\n"
      "  --url URL             the sandbox, such as http://127.0.0.1:{}/v1 (default: ODX_API_URL)\n"
      "  --key KEY             its API key (default: ODX_API_KEY)\n"
      "  -h, --help            show this help\n",
      kDefaultPort);
}

int runDeliverCommand(const std::vector<std::string>& args) {
  const char* envURL = std::getenv("ODX_API_URL");
  const char* envKey = std::getenv("ODX_API_KEY");
  auto request = parseDeliverArgs(args, envURL ? envURL : "", envKey ? envKey : "");
  if (!request) {
    fmt::print(stderr, "Error: {}\n", request.error());
    return 2;
  }
  if (request->help) {
    fmt::print("{}", deliverUsageText());
    return 0;
  }
  auto ids = deliver(*request);
  if (!ids) {
    fmt::print(stderr, "Error: {}\n", ids.error());
    return 1;
  }
  for (const std::string& id : *ids) fmt::print("{}\n", id);
  return 0;
}

}  // namespace odx::sandbox
