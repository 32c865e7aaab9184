// The program's flags, read by a small parser of our own.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/seed.h"

namespace odx::sandbox {

inline constexpr int kDefaultPort = 8725;

struct Options {
  std::string host = "127.0.0.1";  // a loopback address, never a name
  int port = kDefaultPort;         // 0 picks a free port
  std::string key;                 // empty: a random key is made at start-up
  Seed seed = Seed::Demo;
  std::chrono::milliseconds latency{0};
  int64_t rateLimit = 0;  // requests a second; 0 is no limit
};

struct Command {
  Options options;
  bool help = false;
};

// A flag of the command line with its value, from "--name value" or "--name=value".
struct FlagValue {
  std::string name;  // "--listen"
  std::string value;
};

// Reads the flag at args[i], one of `known`, and moves i to its value when that is the next
// argument. `program` is the command the messages name ("ondrix-sandbox").
std::expected<FlagValue, std::string> readFlag(const std::vector<std::string>& args, size_t& i,
                                               std::initializer_list<std::string_view> known,
                                               std::string_view program);

// Reads the arguments after the program's name. "--flag value" and "--flag=value" both
// work; the last of a repeated flag wins. The error is a sentence for the user.
std::expected<Command, std::string> parseArgs(const std::vector<std::string>& args);

// Whether the host is an address of this computer's loopback: 127.0.0.0/8 or ::1 (written
// without brackets).
bool isLoopbackAddress(const std::string& host);

// "HOST:PORT" where HOST is loopback: 127.0.0.0/8, [::1] or localhost (as 127.0.0.1).
std::expected<Options, std::string> parseListen(std::string_view text, Options options);

std::string usageText();

}  // namespace odx::sandbox
