/*
 * Builds the key group and carries out its subcommands. Saving reads a secret, checks its form,
 * reads the account with it and only then writes it to the config folder; showing reads the
 * account through the key in force and prints it beside the masked key and its source; forgetting
 * works on the config folder without a session. The handlers hold world by reference, so it must
 * outlive the commands.
 */
#include "commands/account/key.h"

#include <fmt/format.h>

#include <ostream>
#include <utility>

#include "commands/account/account_ops.h"
#include "commands/common.h"
#include "commands/prompt.h"
#include "keyfile/keyfile.h"
#include "support/strings.h"
#include "textout/textout.h"

namespace odx::commands {

namespace {

constexpr std::string_view dashboardAccountPage = "https://app.ondrix.com/account";

}  // namespace

// key

std::unique_ptr<cli::Command> newKeyCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "key";
  cmd->shortText = "Save, show or forget the API key this command line uses";
  // The group sets no run of its own, so manPage leaves out the synopsis line with flags.
  cmd->addCommand(newKeySaveCmd(world));
  cmd->addCommand(newKeyShowCmd(world));
  cmd->addCommand(newKeyForgetCmd(world));
  return cmd;
}

// key save

std::unique_ptr<cli::Command> newKeySaveCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "save";
  cmd->shortText = "Check an API key and save it for later commands";
  cmd->longText = fmt::format(
      "Check an API key and save it for later commands.\n\n"
      "Create a key under API keys at {}, then paste it here, or pipe it in:\n"
      "  ondrix key save < key.txt\n\n"
      "ODX_API_KEY, when set, is used instead of the saved key.",
      dashboardAccountPage);
  cmd->args = cli::noArgs();
  cmd->run = [&world](cli::Command&, const cli::Args&) { return runKeySave(world, {}); };
  return cmd;
}

Result<> runKeySave(World& world, const KeySaveOptions&) {
  // The prompt goes to the error stream, so that out carries only the result, and is flushed
  // because the read that follows may wait.
  world.io.err << "Paste the API key: " << std::flush;
  auto typed = readSecret(world.io);
  if (!typed) return std::unexpected(typed.error());
  // Trimming comes before both checks: a key piped from a file usually ends in a newline, and
  // input of blanks alone counts as empty.
  std::string key(trimSpace(*typed));
  if (key.empty()) return fail("Paste a key, then press Enter.");
  if (auto ok = keyfile::checkKey(key, "the input"); !ok) return ok;

  // Only a key that opens an account is stored.
  auto session = Session::Open(key, world.environment, sessionOptions(world));
  if (!session) return std::unexpected(session.error());
  // This request must succeed before Store is reached, so a key that fails here leaves the config
  // folder as it was. The answer also gives the email for the closing message.
  auto account = fetchAccount(*session);
  if (!account) return std::unexpected(account.error());
  if (auto stored = keyfile::Store(world.configFolder, key); !stored) {
    return fail(stored.error().wrapped("Couldn't save the key: "));
  }
  textout::OK(world.io.out, world.jsonOutput, "saved the key for {} in {}", account->second.Email,
              keyfile::Path(world.configFolder));
  return {};
}

// key show

std::unique_ptr<cli::Command> newKeyShowCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "show";
  cmd->shortText = "Show which key is in use, where it comes from and whose account it opens";
  cmd->args = cli::noArgs();
  cmd->run = [&world](cli::Command&, const cli::Args&) { return runKeyShow(world, {}); };
  return cmd;
}

std::string maskKey(std::string_view key) {
  // With eight bytes or fewer, the first and last four would show the whole key. A key of 12
  // bytes, "abcdefghijkl", gives "abcd…ijkl".
  if (key.size() <= 8) return "…";
  return fmt::format("{}…{}", key.substr(0, 4), key.substr(key.size() - 4));
}

Result<> runKeyShow(World& world, const KeyShowOptions&) {
  auto session = openSession(world);
  if (!session) return std::unexpected(session.error());
  auto account = fetchAccount(*session);
  if (!account) return std::unexpected(account.error());
  if (world.jsonOutput) return printRaw(world.io.out, account->first);

  // The account came through the session; the key's text and source are loaded here, after the
  // JSON return, so JSON output holds the account alone.
  auto loaded = keyfile::Load(world.environment, world.configFolder);
  if (!loaded) return fail(loaded.error());
  field(world.io.out, "Key", maskKey(loaded->key));
  field(world.io.out, "From", loaded->source);
  field(world.io.out, "Account", account->second.Email);
  return {};
}

// key forget

std::unique_ptr<cli::Command> newKeyForgetCmd(World& world) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "forget";
  cmd->shortText = "Delete the saved key from this computer";
  cmd->longText = fmt::format(
      "Delete the saved key from this computer.\n\n"
      "The key itself keeps working until you revoke it under API keys at {}.",
      dashboardAccountPage);
  cmd->args = cli::noArgs();
  cmd->run = [&world](cli::Command&, const cli::Args&) { return runKeyForget(world, {}); };
  return cmd;
}

Result<> runKeyForget(World& world, const KeyForgetOptions&) {
  // No session is opened, so a key that has stopped working can still be forgotten.
  if (auto forgotten = keyfile::Forget(world.configFolder); !forgotten) {
    return fail(forgotten.error().wrapped("Couldn't delete the key: "));
  }
  textout::OK(world.io.out, world.jsonOutput, "forgot the saved key");
  return {};
}

}  // namespace odx::commands
