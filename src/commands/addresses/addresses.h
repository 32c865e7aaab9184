// The addresses group: aliases, named by their full address.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// addresses: the group of show, new, edit, pause, resume and destroy.
std::unique_ptr<cli::Command> newAddressesCmd(World& world);

// addresses show <domain>: a domain's aliases, where each forwards and whether it is paused.
struct AddressesShowOptions {
  std::string domain;
  std::string find;
};
std::unique_ptr<cli::Command> newAddressesShowCmd(World& world);
Result<> runAddressesShow(World& world, const AddressesShowOptions& opts);

// addresses new <address> <destination>...: creates an alias.
struct AddressesNewOptions {
  std::string address;
  std::vector<std::string> destinations;
  bool importantOnly = false;
};
std::unique_ptr<cli::Command> newAddressesNewCmd(World& world);
Result<> runAddressesNew(World& world, const AddressesNewOptions& opts);

// addresses edit <address>: changes what the given flags name, even to their default values.
struct AddressesEditOptions {
  std::string address;
  std::vector<std::string> to;
  bool importantOnly = false;
  bool replyFromAlias = false;
  bool toGiven = false;
  bool importantOnlyGiven = false;
  bool replyFromAliasGiven = false;
};
std::unique_ptr<cli::Command> newAddressesEditCmd(World& world);
Result<> runAddressesEdit(World& world, const AddressesEditOptions& opts);

// addresses pause <address>: stops forwarding in one of the pause modes.
struct AddressesPauseOptions {
  std::string address;
  std::string mode;
};
std::unique_ptr<cli::Command> newAddressesPauseCmd(World& world);
Result<> runAddressesPause(World& world, const AddressesPauseOptions& opts);

// addresses resume <address>: forwards again.
struct AddressesResumeOptions {
  std::string address;
};
std::unique_ptr<cli::Command> newAddressesResumeCmd(World& world);
Result<> runAddressesResume(World& world, const AddressesResumeOptions& opts);

// addresses destroy <address>: deletes the alias once the user types it again (or --yes).
struct AddressesDestroyOptions {
  std::string address;
  bool yes = false;
};
std::unique_ptr<cli::Command> newAddressesDestroyCmd(World& world);
Result<> runAddressesDestroy(World& world, const AddressesDestroyOptions& opts);

}  // namespace odx::commands
