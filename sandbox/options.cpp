#include "sandbox/options.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>

#include "sandbox/util.h"
#include "support/ascii.h"
#include "support/numbers.h"
#include "support/quote.h"

namespace odx::sandbox {

namespace {

constexpr int64_t kMaxLatencyMs = 600000;
constexpr int64_t kMaxRate = 1000000;

bool wholeNumber(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  const std::optional<uint64_t> digits = parseDigits(text);
  if (!digits || *digits < static_cast<uint64_t>(low) || *digits > static_cast<uint64_t>(high)) {
    return false;
  }
  value = static_cast<int64_t>(*digits);
  return true;
}

bool isLoopbackV4(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

bool isLoopbackV6(const std::string& host) {
  in6_addr address{};
  return inet_pton(AF_INET6, host.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
}

bool keyCharacter(char c) {
  return isAlphanumericASCII(c) || std::string_view("-._~+/=").find(c) != std::string_view::npos;
}

}  // namespace

bool isLoopbackAddress(const std::string& host) {
  return isLoopbackV4(host) || isLoopbackV6(host);
}

std::expected<Options, std::string> parseListen(std::string_view text, Options options) {
  std::string shape = fmt::format("--listen takes HOST:PORT, such as 127.0.0.1:{}, not {}.",
                                  kDefaultPort, quote(text));
  std::string host;
  std::string_view port;
  if (text.starts_with('[')) {
    size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::unexpected(shape);
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::unexpected(shape);
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) {
      return std::unexpected(
          fmt::format("Write an IPv6 address in brackets, such as [::1]:{}, not {}.", kDefaultPort,
                      quote(text)));
    }
  }
  int64_t number = 0;
  if (!wholeNumber(port, 0, 65535, number)) {
    return std::unexpected(
        fmt::format("The port in --listen is a number from 0 to 65535, not {}.", quote(port)));
  }
  if (host == "localhost") host = "127.0.0.1";
  if (!isLoopbackAddress(host)) {
    return std::unexpected(fmt::format(
        "--listen takes only a loopback address (127.0.0.0/8, [::1] or localhost), not {}: the "
        "sandbox has no TLS and prints its API key.",
        quote(host)));
  }
  options.host = host;
  options.port = static_cast<int>(number);
  return options;
}

std::expected<FlagValue, std::string> readFlag(const std::vector<std::string>& args, size_t& i,
                                               std::initializer_list<std::string_view> known,
                                               std::string_view program) {
  std::string_view arg = args[i];
  if (!arg.starts_with("--")) {
    return std::unexpected(
        fmt::format("{0} takes no arguments, only flags; {1} is not a flag. Run {0} --help for "
                    "the flags.",
                    program, quote(arg)));
  }
  FlagValue flag{std::string(arg), ""};
  size_t eq = flag.name.find('=');
  if (eq != std::string::npos) {
    flag.value = flag.name.substr(eq + 1);
    flag.name.resize(eq);
  }
  if (std::find(known.begin(), known.end(), flag.name) == known.end()) {
    return std::unexpected(
        fmt::format("Unknown flag {}. Run {} --help for the flags.", quote(flag.name), program));
  }
  if (eq == std::string::npos) {
    if (i + 1 >= args.size()) {
      return std::unexpected(
          fmt::format("{} needs a value. Run {} --help for the flags.", flag.name, program));
    }
    flag.value = args[++i];
  }
  return flag;
}

std::expected<Command, std::string> parseArgs(const std::vector<std::string>& args) {
  Command command;
  Options& options = command.options;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-h" || args[i] == "--help") {
      command.help = true;
      continue;
    }
    auto flag = readFlag(args, i, {"--listen", "--key", "--seed", "--latency", "--rate-limit"},
                         "ondrix-sandbox");
    if (!flag) return std::unexpected(flag.error());
    const auto& [name, value] = *flag;

    if (name == "--listen") {
      auto parsed = parseListen(value, options);
      if (!parsed) return std::unexpected(parsed.error());
      options = *parsed;
    } else if (name == "--key") {
      // The key goes into a header and into the shell line the banner suggests, so it keeps
      // to characters that are safe in both.
      bool good = !value.empty() && value.size() <= 256 &&
                  std::all_of(value.begin(), value.end(), keyCharacter);
      if (!good) {
        return std::unexpected(
            "--key takes 1 to 256 letters, digits and the characters - . _ ~ + / = only.");
      }
      options.key = value;
    } else if (name == "--seed") {
      if (value == "demo") {
        options.seed = Seed::Demo;
      } else if (value == "empty") {
        options.seed = Seed::Empty;
      } else {
        return std::unexpected(fmt::format("--seed is demo or empty, not {}.", quote(value)));
      }
    } else if (name == "--latency") {
      int64_t ms = 0;
      if (!wholeNumber(value, 0, kMaxLatencyMs, ms)) {
        return std::unexpected(
            fmt::format("--latency is a whole number of milliseconds from 0 to {}, not {}.",
                        kMaxLatencyMs, quote(value)));
      }
      options.latency = std::chrono::milliseconds(ms);
    } else {
      int64_t n = 0;
      if (!wholeNumber(value, 1, kMaxRate, n)) {
        return std::unexpected(
            fmt::format("--rate-limit is a whole number of requests a second from 1 to {}, not {}.",
                        kMaxRate, quote(value)));
      }
      options.rateLimit = n;
    }
  }
  return command;
}

std::string usageText() {
  return fmt::format(
      "Usage: ondrix-sandbox [flags]\n"
      "       ondrix-sandbox deliver [flags]\n"
      "\n"
      "A local, in-memory stand-in for the ondrix API. It keeps its data until it stops.\n"
      "\n"
      "Flags:\n"
      "  --listen HOST:PORT   where to listen; loopback only: 127.0.0.0/8, [::1] or localhost\n"
      "                       (default 127.0.0.1:{}; port 0 picks a free port)\n"
      "  --key KEY            the API key to accept (default: a random key, printed at start)\n"
      "  --seed demo|empty    demo: a paid plan with four domains; empty: a free plan and no\n"
      "                       domains (default demo)\n"
      "  --latency MS         delay every answer by MS milliseconds (default 0)\n"
      "  --rate-limit N       answer 429 with Retry-After: 1 once more than N requests arrive\n"
      "                       within one second (default: no limit)\n"
      "  -h, --help           show this help\n"
      "\n"
      "Mark a domain's DNS records as published (all, or the ones named):\n"
      "  POST /v1/sandbox/domains/DOMAIN/publish-dns  {{\"records\": [\"mx\", \"spf\"]}}\n"
      "\n"
      "Send a test email into a running sandbox (see ondrix-sandbox deliver --help):\n"
      "  ondrix-sandbox deliver --from ana@mail.example --to hello@example.com --subject Hi\n"
      "  POST /v1/sandbox/domains/DOMAIN/deliver  {{\"from\", \"to\", \"subject\", \"text\", "
      "\"headers\"}}\n",
      kDefaultPort);
}

}  // namespace odx::sandbox
