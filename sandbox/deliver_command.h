// ondrix-sandbox deliver: sends a test email into a running sandbox, as if it came in from
// outside, and prints the log id of each entry the delivery wrote.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"

namespace odx::sandbox {

// Where the sandbox is: a plain-HTTP base URL on this computer's loopback.
struct SandboxURL {
  std::string host;  // without brackets
  int port = 80;
  std::string path;  // "/v1", without a trailing "/"
};

struct DeliverRequest {
  SandboxURL url;
  std::string key;
  std::string from;
  std::string to;
  std::string subject;
  std::optional<std::string> text;
  std::map<std::string, std::string> headers;
};

// What --url and --key default to: the values of ODX_API_URL and ODX_API_KEY, empty when unset.
struct DeliverDefaults {
  std::string url;
  std::string key;
};

// "http://HOST[:PORT][/PATH]" where HOST is loopback (127.0.0.0/8, [::1] or localhost): the
// sandbox has no TLS, and the key must not cross a network in the clear.
std::expected<SandboxURL, std::string> parseSandboxURL(std::string_view url);

// The deliver command: once its flags are read and checked, it sets `request` for the
// program to send.
std::unique_ptr<cli::Command> newDeliverCmd(const DeliverDefaults& defaults,
                                            std::optional<DeliverRequest>& request);

// Posts the email; the log ids of the entries written, or the error as the sandbox or the
// connection gave it, field errors on lines of their own below it.
std::expected<std::vector<std::string>, std::string> deliver(const DeliverRequest& request);

// Sends the request and prints the log ids, one a line: 0, or 1 after printing the error.
int runDeliver(const DeliverRequest& request);

}  // namespace odx::sandbox
