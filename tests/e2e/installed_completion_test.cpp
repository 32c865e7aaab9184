// The completion scripts as a user has them once ondrix is installed: cmake --install puts the
// build into a prefix, and bash, zsh and fish, each started interactively on a terminal and told
// only where that prefix is, find the script there themselves at the first Tab after "ondrix ".
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testlib/process.h"
#include "testlib/terminal_program.h"

namespace odx::testlib {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A file in the shell's folder: offered when a shell falls back on completing file names.
constexpr const char* kFileInFolder = "odx-file-in-folder";
constexpr const char* kPrompt = "odx-ready> ";

struct Shell {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string keys;            // bash lists what a Tab could complete at the second Tab
  std::string zshFolder = "";  // where zsh reads its start-up file: the home folder when empty
};

void PrintTo(const Shell& shell, std::ostream* out) {
  *out << shell.name;
}

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

class InstalledCompletion : public ::testing::TestWithParam<Shell> {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("ondrix-installed-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    const ProcessResult installed = runProcess(
        ODX_CMAKE_COMMAND, {"--install", ODX_BINARY_DIR, "--prefix", (root_ / "prefix").string()},
        "", {}, std::chrono::seconds(60));
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

    // Each shell's own start-up file, as a user would write it: load completion, set a prompt.
    const fs::path home = root_ / "home";
    writeFile(
        home / ".bashrc",
        std::string("source /usr/share/bash-completion/bash_completion\nPS1='") + kPrompt + "'\n");
    // cmake chose the folder of zsh's functions by the prefix it was configured for.
    fs::path zshFolder;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "prefix" / "share" / "zsh")) {
      if (entry.path().filename() == "_ondrix") zshFolder = entry.path().parent_path();
    }
    ASSERT_FALSE(zshFolder.empty()) << "no _ondrix installed for zsh";
    writeFile(home / ".zshrc", "fpath=(" + zshFolder.string() +
                                   " $fpath)\nautoload -U compinit && compinit -u -D\nPS1='" +
                                   kPrompt + "'\n");
    // The other way the script's help names: loaded into the running shell.
    writeFile(root_ / "zsh-sourced" / ".zshrc",
              std::string("autoload -U compinit && compinit -u -D\n"
                          "source <(ondrix completion zsh)\nPS1='") +
                  kPrompt + "'\n");
    writeFile(home / ".config" / "fish" / "config.fish",
              std::string("set -g fish_greeting ''\nfunction fish_prompt; echo -n '") + kPrompt +
                  "'; end\n");
    writeFile(root_ / "folder" / kFileInFolder, "");
    installed_ = true;
  }

  static void TearDownTestSuite() { fs::remove_all(root_); }

  // The environment of a user who installed into the prefix: its programs on PATH, its data
  // folder among the system's.
  static std::vector<std::string> environment(const Shell& shell) {
    const fs::path home = root_ / "home";
    std::vector<std::string> env = {
        "PATH=" + (root_ / "prefix" / "bin").string() + ":/usr/bin:/bin",
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_DATA_DIRS=" + (root_ / "prefix" / "share").string() + ":/usr/share",
        "TERM=xterm-256color",
        "LANG=C.UTF-8",
    };
    if (!shell.zshFolder.empty()) env.push_back("ZDOTDIR=" + (root_ / shell.zshFolder).string());
    // A sanitizer build's settings reach the installed program.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    return env;
  }

  static inline fs::path root_;
  static inline bool installed_ = false;
};

TEST_P(InstalledCompletion, ATabAfterTheProgramsNameOffersItsCommands) {
  ASSERT_TRUE(installed_);
  const Shell& shell = GetParam();
  TerminalProgram terminal(shell.program, shell.args, environment(shell),
                           (root_ / "folder").string());
  ASSERT_THAT(terminal.readUntil(kPrompt), HasSubstr(kPrompt)) << "the shell did not start";

  terminal.type("ondrix " + shell.keys);
  // The commands, or the file that a shell which did not load the script offers instead.
  const std::vector<std::string> commands = {"activity", "addresses", "overview", "scheduled",
                                             "settings"};
  const std::string shown = terminal.readUntil([&](std::string_view shown) {
    return shown.find(kFileInFolder) != shown.npos ||
           std::all_of(commands.begin(), commands.end(),
                       [&](const std::string& name) { return shown.find(name) != shown.npos; });
  });
  for (const std::string& command : commands) EXPECT_THAT(shown, HasSubstr(command));
  EXPECT_THAT(shown, Not(HasSubstr(kFileInFolder)));
}

INSTANTIATE_TEST_SUITE_P(
    Shells, InstalledCompletion,
    ::testing::Values(Shell{"bash", "/bin/bash", {"--noprofile", "-i"}, "\t\t"},
                      Shell{"zsh", "/usr/bin/zsh", {"-i"}, "\t"},
                      Shell{"zsh_sourced", "/usr/bin/zsh", {"-i"}, "\t", "zsh-sourced"},
                      Shell{"fish", "/usr/bin/fish", {"-i"}, "\t"}),
    [](const ::testing::TestParamInfo<Shell>& info) { return info.param.name; });

}  // namespace
}  // namespace odx::testlib
