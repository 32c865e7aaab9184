// The client side of the commands that talk to a running sandbox (deliver, publish-dns): which
// sandbox and key they use, and one request to it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "support/environment.h"
#include "support/error.h"

namespace odx::sandbox {

// Where the sandbox is: a plain-HTTP base URL on this computer's loopback.
struct SandboxURL {
  std::string host;  // without brackets
  int port = 80;
  std::string path;  // "/v1", without a trailing "/"
};

// "http://HOST[:PORT][/PATH]" where HOST is loopback (127.0.0.0/8, [::1] or localhost): the
// sandbox has no TLS, and the key must not cross a network in the clear.
std::expected<SandboxURL, std::string> parseSandboxURL(std::string_view url);

// The sandbox a command talks to, and the key it sends.
struct SandboxTarget {
  SandboxURL url;
  std::string key;
};

// The --url and --key flags as written.
struct TargetFlags {
  std::string url;
  std::string key;
};

// Adds --url and --key, bound to flags.
void addTargetFlags(cli::FlagSet& set, TargetFlags& flags);

// The sandbox that --url and --key name; without them, ODX_API_URL and the key that ondrix
// uses: ODX_API_KEY, else the one that ondrix key save stored (read only then). seeHelp ends the
// message that asks for them.
Result<SandboxTarget> targetOf(const cli::Command& cmd, const TargetFlags& flags,
                               const Environment& environment, std::string_view seeHelp);

// POSTs the body to the path below the sandbox's base URL. The answer's JSON when its status is
// the one expected; else the error as the sandbox gave it (the problem's detail, field errors
// on lines of their own below it) or as the connection failed.
std::expected<nlohmann::json, std::string> postToSandbox(const SandboxTarget& target,
                                                         std::string_view path,
                                                         const nlohmann::json& body,
                                                         int expectedStatus);

}  // namespace odx::sandbox
