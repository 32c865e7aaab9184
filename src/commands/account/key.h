// key: the commands of the saved API key (save, show, forget).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "commands/world.h"
#include "support/error.h"

namespace odx::commands {

// key: the group of save, show and forget.
std::unique_ptr<cli::Command> newKeyCmd(World& world);

// key save: reads a key, proves it against the account, then stores it.
struct KeySaveOptions {};
std::unique_ptr<cli::Command> newKeySaveCmd(World& world);
Result<> runKeySave(World& world, const KeySaveOptions& opts);

// key show: the key in force, masked, where it comes from and whose account it opens.
struct KeyShowOptions {};
std::unique_ptr<cli::Command> newKeyShowCmd(World& world);
Result<> runKeyShow(World& world, const KeyShowOptions& opts);

// key forget: deletes the saved key.
struct KeyForgetOptions {};
std::unique_ptr<cli::Command> newKeyForgetCmd(World& world);
Result<> runKeyForget(World& world, const KeyForgetOptions& opts);

// The key shortened for display: its first and last four bytes around "…", or "…" alone.
std::string maskKey(std::string_view key);

}  // namespace odx::commands
