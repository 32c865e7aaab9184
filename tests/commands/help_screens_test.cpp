// Every command's --help, whole, against the file of expected text kept beside this test:
// help/ondrix.txt for the root, help/ondrix-addresses-new.txt for "ondrix addresses new", and
// so on. Any change to a help text shows in review as a change to its file. The commands are
// found by walking the tree the program builds, groups and the built-in help and completion
// commands included, so a new command is covered as soon as it is added to the tree; a
// command without a file fails, and so does a file whose command is gone.
//
// After changing a help text on purpose, or adding or removing a command, write the files
// again from the program as built, then review them with git diff:
//   ODX_UPDATE_HELP=1 build/tests/commands_test --gtest_filter='HelpScreens.*'
// That writes the file of every command and deletes the files of commands that are gone
// (golden_files.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/golden_files.h"
#include "commands/run_command.h"

namespace odx::testing {
namespace {

namespace fs = std::filesystem;

using CommandPath = std::vector<std::string>;  // the words after "ondrix"

const fs::path kHelpFolder = kCommandTestsFolder / "help";

void collectPaths(const cli::Command& cmd, const CommandPath& path,
                  std::vector<CommandPath>& paths) {
  paths.push_back(path);
  for (const auto& child : cmd.commands()) {
    if (child->hidden) continue;
    CommandPath childPath = path;
    childPath.push_back(child->name());
    collectPaths(*child, childPath, paths);
  }
}

std::string fileName(const CommandPath& path) {
  std::string name = "ondrix";
  for (const std::string& word : path) name += "-" + word;
  return name + ".txt";
}

class HelpScreens : public CommandTest {
 protected:
  // Every command of the program's tree, the root first.
  std::vector<CommandPath> everyCommand() {
    Streams streams;
    commands::World commandWorld = world(streams);
    auto root = commands::newRootCmd(commandWorld);
    // Running the tree once adds the built-in commands to it, as every run does.
    EXPECT_TRUE(cli::execute(*root, {"--help"}, streams.out));
    std::vector<CommandPath> paths;
    collectPaths(*root, {}, paths);
    return paths;
  }

  std::string helpOf(const CommandPath& path) {
    CommandPath args = path;
    args.push_back("--help");
    CommandResult r = runCommand(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
  }
};

TEST_F(HelpScreens, EveryCommandsHelpIsItsExpectedFile) {
  std::map<std::string, std::string> screens;  // file name -> help text
  for (const CommandPath& path : everyCommand()) {
    SCOPED_TRACE(::testing::PrintToString(path));
    screens[fileName(path)] = helpOf(path);
  }
  ASSERT_TRUE(screens.contains("ondrix.txt"));
  ASSERT_TRUE(screens.contains("ondrix-addresses-new.txt"));
  ASSERT_TRUE(screens.contains("ondrix-completion-bash.txt"));

  if (updatingGoldenFiles()) fs::create_directories(kHelpFolder);
  ASSERT_TRUE(fs::is_directory(kHelpFolder)) << kHelpFolder;
  for (const auto& entry : fs::directory_iterator(kHelpFolder)) {
    const std::string name = entry.path().filename().string();
    if (screens.contains(name)) continue;
    if (updatingGoldenFiles()) {
      fs::remove(entry.path());
    } else {
      ADD_FAILURE() << entry.path() << " belongs to no command; ODX_UPDATE_HELP=1 deletes it";
    }
  }
  for (const auto& [name, help] : screens) checkGoldenFile(kHelpFolder / name, help);
}

TEST_F(HelpScreens, HelpCommandShowsTheSameText) {
  CommandResult r = runCommand({"help", "addresses", "new"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, helpOf({"addresses", "new"}));
}

}  // namespace
}  // namespace odx::testing
