/*
 * Builds the command tree, parses the arguments with it and records in an Invocation what is to be
 * done. The root command is the server itself: its flags are collected as text in ServerFlags,
 * checked together by checkServerFlags and stored as Options. Running it starts no server; it only
 * fills invocation.serve, and acting on that is left to the caller. The deliver and publish-dns
 * commands are added below the root and get their own parts of the same Invocation.
 */
#include "sandbox/command_line.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "cli/command.h"
#include "support/ascii.h"
#include "support/numbers.h"
#include "support/quote.h"

namespace odx::sandbox {

namespace {

// Ten minutes. The error message prints this bound, so the check and the text can't drift apart.
constexpr int64_t kMaxLatencyMs = 600000;
constexpr int64_t kMaxRate = 1000000;

// The server's flags as written, checked once all are read; one not given keeps Options'
// default.
struct ServerFlags {
  // The fields are text even where a number is meant, so that checkServerFlags can quote a refused
  // value exactly as it was typed.
  std::string listen;
  std::string key;
  std::string seed;
  std::string latency;
  std::string rateLimit;
};

// Both bounds are included and neither may be negative, since they are cast to unsigned for the
// comparison. Comparing before the cast back keeps a huge number from wrapping into the range:
// with 0 to 65535, "65535" passes and "65536" gives nullopt.
std::optional<int64_t> wholeNumber(std::string_view text, int64_t low, int64_t high) {
  const std::optional<uint64_t> digits = parseDigits(text);
  if (!digits || *digits < static_cast<uint64_t>(low) || *digits > static_cast<uint64_t>(high)) {
    return std::nullopt;
  }
  return static_cast<int64_t>(*digits);
}

// The banner's shell line is why quotes, spaces, $ and the like are missing from this set; check
// that use before adding a character.
bool keyCharacter(char c) {
  return isAlphanumericASCII(c) || std::string_view("-._~+/=").find(c) != std::string_view::npos;
}

// "HOST:PORT" where HOST is loopback: 127.0.0.0/8, [::1] or localhost (as 127.0.0.1).
Result<> readListen(std::string_view text, Options& options) {
  const std::string shape = fmt::format("--listen takes HOST:PORT, such as 127.0.0.1:{}, not {}.",
                                        kDefaultPort, quote(text));
  std::string host;
  std::string_view port;
  if (text.starts_with('[')) {
    // Looking for "]:" makes the port mandatory after a bracketed address: "[::1]" alone is
    // refused. In "[::1]:8725" the match is at index 4, so the host is "::1" and the port starts
    // at index 6.
    size_t close = text.find("]:");
    if (close == std::string_view::npos) return fail(shape);
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else {
    // Splits at the last colon, so "::1:8725" gives the host "::1". The colon left in it shows
    // that an IPv6 address was written without brackets, which gets a more helpful message than
    // the general one.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return fail(shape);
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    if (host.find(':') != std::string::npos) {
      return fail(fmt::format("Write an IPv6 address in brackets, such as [::1]:{}, not {}.",
                              kDefaultPort, quote(text)));
    }
  }
  // 0 is allowed here, unlike in parseSandboxURL, because a server can ask the system for a free
  // port.
  const std::optional<int64_t> number = wholeNumber(port, 0, 65535);
  if (!number) {
    return fail(
        fmt::format("The port in --listen is a number from 0 to 65535, not {}.", quote(port)));
  }
  // Rewritten before the check, so Options holds an address and never the name "localhost".
  if (host == "localhost") host = "127.0.0.1";
  if (!isLoopbackAddress(host)) {
    return fail(fmt::format(
        "--listen takes only a loopback address (127.0.0.0/8, [::1] or localhost), not {}: the "
        "sandbox has no TLS and prints its API key.",
        quote(host)));
  }
  // Options is touched only after every check has passed, so a refused value leaves the host and
  // port at their defaults.
  options.host = host;
  options.port = static_cast<int>(*number);
  return {};
}

// The checks run in a fixed order and stop at the first problem, so a command line with two bad
// flags reports only one of them.
Result<Options> checkServerFlags(const cli::Command& cmd, const ServerFlags& flags) {
  Options options;
  if (auto listen = readListen(flags.listen, options); !listen) {
    return std::unexpected(listen.error());
  }
  // Goes by whether the flag was given, so --key "" is refused and not taken as a wish for a
  // random key.
  if (cmd.changed("key")) {
    // The key goes into a header and into the shell line the banner suggests, so it keeps
    // to characters that are safe in both.
    const bool good = !flags.key.empty() && flags.key.size() <= 256 &&
                      std::all_of(flags.key.begin(), flags.key.end(), keyCharacter);
    if (!good) {
      return fail("--key takes 1 to 256 letters, digits and the characters - . _ ~ + / = only.");
    }
    options.key = flags.key;
  }
  // Needs no test for whether the flag was given: its default text is "demo", which passes here
  // like a typed value.
  if (flags.seed == "demo") {
    options.seed = Seed::Demo;
  } else if (flags.seed == "empty") {
    options.seed = Seed::Empty;
  } else {
    return fail(fmt::format("--seed is demo or empty, not {}.", quote(flags.seed)));
  }
  // The test is needed because the flag's default is the empty text, which would be refused as a
  // number. The same holds for --rate-limit below.
  if (cmd.changed("latency")) {
    const std::optional<int64_t> ms = wholeNumber(flags.latency, 0, kMaxLatencyMs);
    if (!ms) {
      return fail(fmt::format("--latency is a whole number of milliseconds from 0 to {}, not {}.",
                              kMaxLatencyMs, quote(flags.latency)));
    }
    options.latency = std::chrono::milliseconds(*ms);
  }
  if (cmd.changed("rate-limit")) {
    // The range starts at 1, so 0 is not a way to ask for no limit; that is done by leaving the
    // flag out.
    const std::optional<int64_t> rate = wholeNumber(flags.rateLimit, 1, kMaxRate);
    if (!rate) {
      return fail(
          fmt::format("--rate-limit is a whole number of requests a second from 1 to {}, not {}.",
                      kMaxRate, quote(flags.rateLimit)));
    }
    options.rateLimit = *rate;
  }
  return options;
}

std::unique_ptr<cli::Command> newServeCmd(std::optional<Options>& serve) {
  // Shared, because the flag set keeps pointers to these fields and the run function reads them
  // after newServeCmd has returned. The copy held by the lambda keeps them alive as long as the
  // command.
  auto flags = std::make_shared<ServerFlags>();
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "ondrix-sandbox";
  cmd->shortText = "A local, in-memory stand-in for the ondrix API";
  cmd->longText =
      "A local, in-memory stand-in for the ondrix API. It keeps its data until it stops.\n\n"
      "Mark a domain's DNS records as published in a running sandbox (all, or the ones named),\n"
      "at once or after a delay (see ondrix-sandbox publish-dns --help):\n"
      "  ondrix-sandbox publish-dns example.net --records mx,spf --delay 20s\n"
      "  POST /v1/sandbox/domains/DOMAIN/publish-dns  {\"records\": [\"mx\", \"spf\"], "
      "\"delay_seconds\": 20}\n\n"
      "Send a test email into a running sandbox (see ondrix-sandbox deliver --help):\n"
      "  ondrix-sandbox deliver --from ana@mail.example --to hello@example.com --subject Hi\n"
      "  POST /v1/sandbox/domains/DOMAIN/deliver  {\"from\", \"to\", \"subject\", \"text\", "
      "\"headers\"}";
  cmd->args = cli::noArgs();
  auto& f = cmd->flags();
  f.stringVar(&flags->listen, "listen", '\0', fmt::format("127.0.0.1:{}", kDefaultPort),
              "listen on `HOST:PORT`, a loopback address: 127.0.0.0/8, [::1] or localhost;\n"
              "port 0 picks a free port");
  f.stringVar(&flags->key, "key", '\0', "",
              "accept `KEY` as the API key (default: a random key, printed at start)");
  f.stringVar(&flags->seed, "seed", '\0', "demo",
              "start with the `demo|empty` data: demo is a paid plan with four domains,\n"
              "empty a free plan and no domains");
  f.stringVar(&flags->latency, "latency", '\0', "",
              "delay every answer by `MS` milliseconds (default 0)");
  f.stringVar(&flags->rateLimit, "rate-limit", '\0', "",
              "answer 429 with Retry-After: 1 once more than `N` requests arrive\n"
              "within one second (default: no limit)");
  // serve is captured by reference, so the object it refers to must outlive the command. It stays
  // empty when a flag is refused.
  cmd->run = [flags, &serve](cli::Command& self, const cli::Args&) -> Result<> {
    auto options = checkServerFlags(self, *flags);
    if (!options) return std::unexpected(options.error());
    serve = std::move(*options);
    return {};
  };
  return cmd;
}

}  // namespace

// The commands keep references into invocation, so it must stay in place until the tree has been
// executed or is no longer used. Each command is handed a different member, which lets the caller
// tell which one ran.
std::unique_ptr<cli::Command> newSandboxCmd(const Environment& environment,
                                            Invocation& invocation) {
  auto root = newServeCmd(invocation.serve);
  root->addCommand(newDeliverCmd(environment, invocation.deliver));
  root->addCommand(newPublishDNSCmd(environment, invocation.publishDNS));
  return root;
}

// This text is fixed: its sample port is written out and doesn't follow kDefaultPort, and its exit
// codes must be kept in step with what the program returns.
std::vector<cli::ManSection> sandboxManSections() {
  return {
      {"EXIT STATUS",
       {
           {"0",
            "The sandbox served until Ctrl-C or SIGTERM stopped it, a command succeeded, or "
            "help was shown."},
           {"1",
            "The sandbox could not listen where --listen says, or deliver or publish-dns failed: "
            "the running sandbox refused the request or did not answer. Standard error says "
            "what, in one line that begins with \"Error:\"."},
           {"2", "The command line was wrong: a mistyped command or flag, or a refused value."},
       }},
      {"ENVIRONMENT",
       {
           {"ODX_API_URL",
            "The running sandbox that deliver and publish-dns talk to when --url is not given, "
            "such as http://127.0.0.1:8725/v1; it must be on this computer."},
           {"ODX_API_KEY",
            "The sandbox's API key for deliver and publish-dns when --key is not given."},
           {"XDG_CONFIG_HOME",
            "The configuration folder, which holds the key that ondrix key save stored "
            "(default ~/.config)."},
       }},
      {"FILES",
       {
           {"$XDG_CONFIG_HOME/ondrix/api-key",
            "The key that deliver and publish-dns send when neither --key nor ODX_API_KEY "
            "gives one (else ~/.config/ondrix/api-key), read as ondrix reads it. The sandbox "
            "itself keeps nothing on disk: all it holds is gone when it stops."},
       }},
  };
}

// invocation is declared before root because the commands write into it; locals are destroyed in
// reverse order, so the tree goes first. On an error the half-filled invocation is dropped and
// only the error is returned.
Result<Invocation> parseCommandLine(const std::vector<std::string>& args,
                                    const Environment& environment, std::ostream& out) {
  Invocation invocation;
  auto root = newSandboxCmd(environment, invocation);
  if (auto parsed = cli::execute(*root, args, out); !parsed) {
    return std::unexpected(parsed.error());
  }
  return invocation;
}

}  // namespace odx::sandbox
