// The filters group: a domain's ordered rules, named by their position or their id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// The flags that describe a rule, which filters new and filters edit share: what it matches,
// what it does and where it runs.
struct RuleFlags {
  std::string field;
  std::string operatorWord;  // --operator
  std::string value;
  std::string expr;
  std::vector<std::string> forwardTo;
  bool drop = false;
  bool reject = false;
  int64_t at = 0;
  bool atGiven = false;  // --at was on the command line, whatever its value

  // Declares the eight flags on cmd, and the groups of them that may not stand together:
  // at most one action, and --expr beside none of --field, --operator and --value.
  void registerFlags(cli::Command& cmd);

  // Adds to body only the keys the flags name: "config" with the texts given (an empty text
  // is as good as none), "action" with "destinations" for --forward-to, and "position" when
  // --at was given. Never "type" or "active".
  void fill(nlohmann::json& body) const;
};

// filters: the group of show, new, edit, destroy and clear.
std::unique_ptr<cli::Command> newFiltersCmd(World& world);

// filters show <domain>: the rules in the order they run.
struct FiltersShowOptions {
  std::string domain;
};
std::unique_ptr<cli::Command> newFiltersShowCmd(World& world);
Result<> runFiltersShow(World& world, const FiltersShowOptions& opts);

// filters new <domain>: adds a rule, last unless --at places it.
struct FiltersNewOptions {
  std::string domain;
  RuleFlags rule;
  bool off = false;
};
std::unique_ptr<cli::Command> newFiltersNewCmd(World& world);
Result<> runFiltersNew(World& world, const FiltersNewOptions& opts);

// filters edit <domain> <position|id>: changes, switches or moves a rule.
struct FiltersEditOptions {
  std::string domain;
  std::string reference;
  RuleFlags rule;
  bool on = false;
  bool off = false;
};
std::unique_ptr<cli::Command> newFiltersEditCmd(World& world);
Result<> runFiltersEdit(World& world, const FiltersEditOptions& opts);

// filters destroy <domain> <position|id>: deletes one rule once the user types the reference
// again (or --yes).
struct FiltersDestroyOptions {
  std::string domain;
  std::string reference;
  bool yes = false;
};
std::unique_ptr<cli::Command> newFiltersDestroyCmd(World& world);
Result<> runFiltersDestroy(World& world, const FiltersDestroyOptions& opts);

// filters clear <domain>: deletes every rule, one at a time, once the user types the domain
// again (or --yes); stops at the first deletion that fails.
struct FiltersClearOptions {
  std::string domain;
  bool yes = false;
};
std::unique_ptr<cli::Command> newFiltersClearCmd(World& world);
Result<> runFiltersClear(World& world, const FiltersClearOptions& opts);

}  // namespace odx::commands
