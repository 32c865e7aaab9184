#include "commands/tree.h"

#include <fmt/format.h>

#include <cerrno>
#include <memory>
#include <new>
#include <ostream>

#include "commands/account/dashboard.h"
#include "commands/account/key.h"
#include "commands/account/plan.h"
#include "commands/activity/activity.h"
#include "commands/addresses/addresses.h"
#include "commands/completion/name_completion.h"
#include "commands/credentials/credentials.h"
#include "commands/domains/connect.h"
#include "commands/domains/disconnect.h"
#include "commands/domains/dns.h"
#include "commands/domains/overview.h"
#include "commands/domains/settings.h"
#include "commands/error_text.h"
#include "commands/filters/filters.h"
#include "commands/mcp/mcp.h"
#include "commands/scheduled/scheduled.h"
#include "commands/send/send.h"
#include "platform/system_error.h"
#include "support/quote.h"
#include "support/version.h"

namespace odx::commands {

namespace {

// Sets the world's output mode before any command runs; anything but exactly "text" or "json" is
// refused.
Result<> checkOutput(World& world, std::string_view value) {
  if (value != "text" && value != "json") {
    return fail(fmt::format("--output takes text or json, not {}.", quote(value)));
  }
  world.jsonOutput = value == "json";
  return {};
}

}  // namespace

std::unique_ptr<cli::Command> newRootCmd(World& world) {
  auto root = std::make_unique<cli::Command>();
  root->use = "ondrix";
  root->shortText = "Run your Ondrix domains, aliases and sending from a terminal";
  root->longText =
      "Ondrix forwards the email sent to your domains and sends from your own addresses.\n"
      "This command line does what the dashboard does, from a terminal or a script.\n\n"
      "Start by saving an API key:\n"
      "  ondrix key save\n\n"
      "Then connect a domain and see which DNS records it still needs:\n"
      "  ondrix connect example.com\n"
      "  ondrix dns example.com";
  root->version = std::string(Version);

  auto output = std::make_shared<std::string>();
  root->persistentFlags().stringVar(output.get(), "output", 'o', "text",
                                    "text, or json for the API's answer");
  root->completeFlag("output",
                     completeChoices({{"text", "for people"}, {"json", "the API's answer"}}));
  root->persistentPreRun = [&world, output](cli::Command&, const cli::Args&) {
    return checkOutput(world, *output);
  };

  root->addCommand(newKeyCmd(world));
  root->addCommand(newPlanCmd(world));
  root->addCommand(newDashboardCmd(world));
  root->addCommand(newOverviewCmd(world));
  root->addCommand(newConnectCmd(world));
  root->addCommand(newDNSCmd(world));
  root->addCommand(newSettingsCmd(world));
  root->addCommand(newDisconnectCmd(world));
  root->addCommand(newAddressesCmd(world));
  root->addCommand(newFiltersCmd(world));
  root->addCommand(newCredentialsCmd(world));
  root->addCommand(newActivityCmd(world));
  root->addCommand(newSendCmd(world));
  root->addCommand(newScheduledCmd(world));
  root->addCommand(newMCPCmd(world));
  return root;
}

int Run(const std::vector<std::string>& args, World& world) {
  // Failures are values, but an allocation can fail anywhere: it still ends the command with
  // its error line, once the unwinding has given the memory back.
  Result<> ran;
  try {
    auto root = newRootCmd(world);
    ran = cli::execute(*root, args, world.io.out);
  } catch (const std::bad_alloc&) {
    ran = fail("out of memory");
  }
  if (!ran) {
    world.io.out.flush();
    printError(world.io.err, ran.error());
    return 1;
  }
  // The output is the command's result: one that did not reach its place (a full disk, a
  // closed standard output) fails the command. The reason is the last write's, when that was
  // the one that failed; a stream that failed earlier has written nothing since.
  errno = 0;
  world.io.out.flush();
  if (!world.io.out) {
    const int reason = errno;
    printError(world.io.err, Error(reason == 0 ? std::string("Couldn't write the output")
                                               : fmt::format("Couldn't write the output: {}",
                                                             platform::systemReason(reason))));
    return 1;
  }
  return 0;
}

}  // namespace odx::commands
