/*
 * Builds the tree of commands and answers the lookups that parsing, help and completion make in
 * it. Each command owns its children and points back to its parent, and flag lookups follow those
 * parent pointers towards the root. findFlag decides which declaration of a name counts, and
 * changed, localFlags and inheritedFlags all go by its answer. The validators are closures that
 * look only at the positional arguments they are given, and the marks for required and grouped
 * flags are just recorded here.
 */
#include <fmt/format.h>

#include <algorithm>

#include "cli/internal.h"

namespace odx::cli {

PositionalArgs noArgs() {
  return [](const Command& cmd, const Args& args) -> Result<> {
    if (!args.empty()) return std::unexpected(unknownCommand(cmd, args[0]));
    return {};
  };
}

PositionalArgs exactArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<> {
    // std::ssize is signed, so the comparison with the int n involves no conversion to unsigned.
    if (std::ssize(args) != n) {
      return fail(fmt::format("accepts {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}

PositionalArgs minimumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<> {
    if (std::ssize(args) < n) {
      return fail(fmt::format("requires at least {} arg(s), only received {}", n, args.size()));
    }
    return {};
  };
}

PositionalArgs maximumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<> {
    if (std::ssize(args) > n) {
      return fail(fmt::format("accepts at most {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}

// Both ends are accepted: rangeArgs(1, 2) takes one or two arguments and refuses none or three.
PositionalArgs rangeArgs(int min, int max) {
  return [min, max](const Command&, const Args& args) -> Result<> {
    if (std::ssize(args) < min || std::ssize(args) > max) {
      return fail(
          fmt::format("accepts between {} and {} arg(s), received {}", min, max, args.size()));
    }
    return {};
  };
}

// The header only declares State, so the constructor and destructor have to be defined where the
// type is complete.
Command::Command() : state_(std::make_unique<State>()) {}
Command::~Command() = default;

// Returns the child, not this command, so a chained addCommand adds below the new child. The
// reference stays valid as more children come, since the vector moves only the pointers. child
// must not be null.
Command& Command::addCommand(std::unique_ptr<Command> child) {
  child->state_->parent = this;
  state_->children.push_back(std::move(child));
  return *state_->children.back();
}

FlagSet& Command::flags() {
  return state_->flags;
}
FlagSet& Command::persistentFlags() {
  return state_->persistent;
}

// The name isn't compared with the declared flags here, so a misspelt one goes unnoticed at this
// point.
void Command::markFlagRequired(std::string name) {
  state_->required.push_back(std::move(name));
}

void Command::markFlagsMutuallyExclusive(std::vector<std::string> names) {
  state_->exclusiveGroups.push_back(std::move(names));
}

void Command::markFlagsOneRequired(std::vector<std::string> names) {
  state_->oneRequiredGroups.push_back(std::move(names));
}

// Declare the flag first: a name found in neither set is passed over silently.
void Command::completeFlag(std::string_view name, CompleteFunc complete) {
  for (FlagSet* set : {&state_->flags, &state_->persistent}) {
    for (const auto& flag : set->all()) {
      if (flag->name == name) flag->complete = std::move(complete);
    }
  }
}

// Persistent flags of the commands above count too. An unknown name gives false, the same as a
// flag that wasn't given.
bool Command::changed(std::string_view name) const {
  const FlagSet::Flag* flag = findFlag(*this, name);
  return flag != nullptr && flag->changed;
}

// "add <name>" gives "add"; with no blank, end is npos and the whole of use is the name.
std::string Command::name() const {
  const size_t end = use.find_first_of(" \t\n");
  return use.substr(0, end);
}

std::string Command::commandPath() const {
  if (state_->parent == nullptr) return name();
  return state_->parent->commandPath() + " " + name();
}

Command* Command::parent() const {
  return state_->parent;
}

const std::vector<std::unique_ptr<Command>>& Command::commands() const {
  return state_->children;
}

namespace {

// Own flags first, then the persistent flags walking up; the nearest declaration wins.
template <class Match>
FlagSet::Flag* findIn(const Command& cmd, Match match) {
  const auto search = [&](const FlagSet& set) -> FlagSet::Flag* {
    for (const auto& flag : set.all()) {
      if (match(*flag)) return flag.get();
    }
    return nullptr;
  };
  if (auto* flag = search(cmd.state().flags)) return flag;
  // The walk starts at cmd itself and reads only persistent sets, so the ordinary flags of a
  // parent stay unknown to its subcommands.
  for (const Command* c = &cmd; c != nullptr; c = c->parent()) {
    if (auto* flag = search(c->state().persistent)) return flag;
  }
  return nullptr;
}

void sortByName(std::vector<const FlagSet::Flag*>& flags) {
  std::sort(flags.begin(), flags.end(),
            [](const FlagSet::Flag* a, const FlagSet::Flag* b) { return a->name < b->name; });
}

}  // namespace

FlagSet::Flag* findFlag(const Command& cmd, std::string_view name) {
  return findIn(cmd, [&](const FlagSet::Flag& flag) { return flag.name == name; });
}

FlagSet::Flag* findShorthand(const Command& cmd, char shorthand) {
  // '\0' marks a flag without a shorthand; searching for it would return the first such flag.
  if (shorthand == '\0') return nullptr;
  return findIn(cmd, [&](const FlagSet::Flag& flag) { return flag.shorthand == shorthand; });
}

std::vector<const FlagSet::Flag*> localFlags(const Command& cmd) {
  std::vector<const FlagSet::Flag*> flags;
  for (const FlagSet* set : {&cmd.state().flags, &cmd.state().persistent}) {
    for (const auto& flag : set->all()) {
      // Comparing pointers, not names, drops a declaration that a lookup would never reach: if
      // both sets declare "url", only the one in flags() is listed. Each name therefore occurs
      // once, and the sort has a single outcome.
      if (findFlag(cmd, flag->name) == flag.get()) flags.push_back(flag.get());
    }
  }
  sortByName(flags);
  return flags;
}

std::vector<const FlagSet::Flag*> inheritedFlags(const Command& cmd) {
  std::vector<const FlagSet::Flag*> flags;
  for (const Command* c = cmd.parent(); c != nullptr; c = c->parent()) {
    for (const auto& flag : c->state().persistent.all()) {
      // A flag that cmd or a nearer parent declares again under the same name is left out here.
      // With localFlags this covers each flag reachable by name exactly once.
      if (findFlag(cmd, flag->name) == flag.get()) flags.push_back(flag.get());
    }
  }
  sortByName(flags);
  return flags;
}

// Hidden children are found as well, so hiding a command doesn't stop it from being called by
// name. The match is exact, including case.
Command* findChild(const Command& cmd, std::string_view name) {
  for (const auto& child : cmd.commands()) {
    if (child->name() == name) return child.get();
  }
  return nullptr;
}

std::vector<const Command*> visibleChildren(const Command& cmd) {
  std::vector<const Command*> children;
  for (const auto& child : cmd.commands()) {
    if (!child->hidden) children.push_back(child.get());
  }
  // Stable, so children of the same name keep the order in which they were added.
  std::stable_sort(children.begin(), children.end(),
                   [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return children;
}

// Gives cmd itself when it has no parent. The built-in commands find the output stream in the
// state of the command returned here.
Command& rootOf(Command& cmd) {
  Command* c = &cmd;
  while (c->parent() != nullptr) c = c->parent();
  return *c;
}

}  // namespace odx::cli
