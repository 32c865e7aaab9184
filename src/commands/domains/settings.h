// settings: shows or changes a domain's settings.
#pragma once

#include <memory>
#include <string>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// settings <domain>: shows the settings, or changes those whose flags are given.
struct SettingsOptions {
  std::string domain;
  std::string notifyTo;
  std::string recordDomain;
  std::string backupMX;
  // A flag given with an empty value still counts: it clears the setting.
  bool notifyToGiven = false;
  bool recordDomainGiven = false;
  bool backupMXGiven = false;
};
std::unique_ptr<cli::Command> newSettingsCmd(World& world);
Result<> runSettings(World& world, const SettingsOptions& opts);

}  // namespace odx::commands
