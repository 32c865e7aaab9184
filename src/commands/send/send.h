// The send command: one email from an address on one of the user's domains, now or at a set time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// The most that send reads of each file it is given (--text-file, --html-file, --attach): far
// more than the service takes in one email, so that a file that never ends (/dev/zero, say)
// is refused rather than read until the memory runs out. A named pipe is read as it comes.
inline constexpr size_t maxSendFileBytes = 100 << 20;

// send: builds the email from the flags, reads its files and queues it.
struct SendOptions {
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  std::vector<std::string> bcc;
  std::string replyTo;
  std::string subject;
  std::string text;
  std::string textFile;
  std::string htmlFile;
  std::string templateName;
  std::vector<std::string> data;
  std::vector<std::string> attach;
  std::vector<std::string> meta;
  std::string sendAt;
  // Check everything and print the request instead of sending it.
  bool dryRun = false;
};
std::unique_ptr<cli::Command> newSendCmd(World& world);
Result<> runSend(World& world, const SendOptions& opts);

}  // namespace odx::commands
