#include "sandbox/deliver_command.h"

#include <fmt/format.h>
#include <httplib.h>

#include <cstdio>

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

namespace {

// The flags as written; --url and --key fall back on the defaults when not given.
struct DeliverFlags {
  std::string url;
  std::string key;
  std::string from;
  std::string to;
  std::string subject;
  std::string text;
  std::vector<std::string> headers;
};

Result<DeliverRequest> checkDeliverFlags(const cli::Command& cmd, const DeliverFlags& flags,
                                         const DeliverDefaults& defaults) {
  DeliverRequest request;
  for (const std::string& text : flags.headers) {
    auto header = parseHeader(text);
    if (!header) return fail(header.error());
    request.headers.insert_or_assign(header->first, header->second);
  }
  if (!cmd.changed("from") || !cmd.changed("to") || !cmd.changed("subject")) {
    return fail(fmt::format("Give --from, --to and --subject. {}", kSeeHelp));
  }
  request.from = flags.from;
  request.to = flags.to;
  request.subject = flags.subject;
  if (cmd.changed("text")) request.text = flags.text;
  const std::string url = cmd.changed("url") ? flags.url : defaults.url;
  request.key = cmd.changed("key") ? flags.key : defaults.key;
  if (url.empty() || request.key.empty()) {
    return fail(fmt::format(
        "Name the sandbox with --url and --key, or with ODX_API_URL and ODX_API_KEY. {}",
        kSeeHelp));
  }
  auto parsed = parseSandboxURL(url);
  if (!parsed) return fail(parsed.error());
  request.url = *parsed;
  // The domain goes into the path as it is, so it must be a plain domain name.
  size_t at = request.to.rfind('@');
  if (at == std::string::npos || domainNameProblem(std::string_view(request.to).substr(at + 1))) {
    return fail(
        fmt::format("--to takes an address on one of the sandbox's domains, such as "
                    "hello@example.com, not {}.",
                    quote(request.to)));
  }
  return request;
}

}  // namespace

std::unique_ptr<cli::Command> newDeliverCmd(const DeliverDefaults& defaults,
                                            std::optional<DeliverRequest>& request) {
  auto flags = std::make_shared<DeliverFlags>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "deliver --from ADDRESS --to ADDRESS --subject TEXT";
  cmd->shortText = "Send a test email into a running sandbox";
  cmd->longText =
      "Sends a test email into a running sandbox, as if it came in from outside: it goes where\n"
      "the domain's aliases say, and each place it went gets an entry in the domain's activity\n"
      "log. Prints the log id of each entry, one a line; ondrix activity DOMAIN LOG_ID shows it.";
  cmd->example =
      "  ondrix-sandbox deliver --from ana@mail.example --to hello@example.com --subject Hi";
  cmd->args = cli::noArgs();
  auto& f = cmd->flags();
  f.stringVar(&flags->from, "from", '\0', "", "the sender's `ADDRESS`");
  f.stringVar(&flags->to, "to", '\0', "",
              "the recipient's `ADDRESS`, on one of the sandbox's domains");
  f.stringVar(&flags->subject, "subject", '\0', "", "the subject's `TEXT`");
  f.stringVar(&flags->text, "text", '\0', "", "the body's `TEXT` (default: none)");
  f.stringArrayVar(&flags->headers, "header", '\0',
                   "add the header `\"NAME: VALUE\"`, such as \"List-Id: <news.example.com>\";\n"
                   "repeat for more");
  f.stringVar(&flags->url, "url", '\0', "",
              fmt::format("the sandbox's `URL`, such as http://127.0.0.1:{}/v1\n"
                          "(default: ODX_API_URL)",
                          kDefaultPort));
  f.stringVar(&flags->key, "key", '\0', "", "the sandbox's API `KEY` (default: ODX_API_KEY)");
  cmd->run = [flags, defaults, &request](cli::Command& self, const cli::Args&) -> Result<> {
    auto checked = checkDeliverFlags(self, *flags, defaults);
    if (!checked) return std::unexpected(checked.error());
    request = std::move(*checked);
    return {};
  };
  return cmd;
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

int runDeliver(const DeliverRequest& request) {
  auto ids = deliver(request);
  if (!ids) {
    fmt::print(stderr, "Error: {}\n", ids.error());
    return 1;
  }
  for (const std::string& id : *ids) fmt::print("{}\n", id);
  return 0;
}

}  // namespace odx::sandbox
