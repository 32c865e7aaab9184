// ondrix-sandbox deliver: sends a test email into a running sandbox, as if it came in from
// outside, and prints the log id of each entry the delivery wrote.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace odx::sandbox {

// Where the sandbox is: a plain-HTTP base URL on this computer's loopback.
struct SandboxURL {
  std::string host;  // without brackets
  int port = 80;
  std::string path;  // "/v1", without a trailing "/"
};

struct DeliverRequest {
  bool help = false;  // -h or --help: nothing else is read
  SandboxURL url;
  std::string key;
  std::string from;
  std::string to;
  std::string subject;
  std::optional<std::string> text;
  std::map<std::string, std::string> headers;
};

// "http://HOST[:PORT][/PATH]" where HOST is loopback (127.0.0.0/8, [::1] or localhost): the
// sandbox has no TLS, and the key must not cross a network in the clear.
std::expected<SandboxURL, std::string> parseSandboxURL(std::string_view url);

// Reads the arguments after "deliver". --url and --key default to the values given for
// ODX_API_URL and ODX_API_KEY (empty when unset). The error is a sentence for the user.
std::expected<DeliverRequest, std::string> parseDeliverArgs(const std::vector<std::string>& args,
                                                            const std::string& envURL,
                                                            const std::string& envKey);

// Posts the email; the log ids of the entries written, or the error as the sandbox or the
// connection gave it, field errors on lines of their own below it.
std::expected<std::vector<std::string>, std::string> deliver(const DeliverRequest& request);

std::string deliverUsageText();

// The whole subcommand: 0 after printing the log ids, 1 when the delivery failed, 2 when the
// arguments are wrong; help with -h or --help.
int runDeliverCommand(const std::vector<std::string>& args);

}  // namespace odx::sandbox
