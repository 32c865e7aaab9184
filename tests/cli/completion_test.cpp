/*
 * Tests shell completion on two levels: the __complete command run in-process against a small
 * command tree, and the scripts that the completion command prints. The bash script is also loaded
 * into a real bash, and for that the test binary doubles as the command line. Started with one
 * environment variable set, it answers a single command during static initialization and exits
 * before any test runs. The bash test hands the child shell that variable and the binary's own
 * path, so the script calls back into this same executable.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "test_tree.h"

extern char** environ;

namespace odx::cli::testing {
namespace {

using ::testing::HasSubstr;

// With this variable set, the test program is the test tree's command line: the completion
// scripts call it back to ask for candidates, as they would call the real program.
constexpr const char* kActAsProgram = "ODX_CLI_TEST_ACT_AS_PROGRAM";

// The initializer runs before main, so the words on the command line reach the command tree and
// are not read as test options. It either returns false, and the tests run as usual, or never
// returns.
const bool actingAsProgram = [] {
  if (std::getenv(kActAsProgram) == nullptr) return false;
  // No argv is at hand outside main, so the arguments are read from /proc, where each one ends in
  // a NUL byte.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(cmdline)),
                        std::istreambuf_iterator<char>());
  Args args;
  // An empty argument must survive, since an empty last word asks for every candidate. The bytes
  // t\0show\0\0 give "t", then "show", then "" from position 7, and the loop stops at 8.
  for (size_t start = 0; start < raw.size();) {
    const size_t end = raw.find('\0', start);
    args.push_back(raw.substr(start, end - start));
    start = end == std::string::npos ? raw.size() : end + 1;
  }
  // The first entry is the program's own path, not a word for the tree.
  if (!args.empty()) args.erase(args.begin());
  auto program = makeTestProgram();
  const Outcome outcome = runProgram(*program, args);
  // One branch is a temporary, so the conditional makes a new string, and the reference keeps it
  // alive to the end of the lambda.
  const std::string& text = outcome.error.empty() ? outcome.out : outcome.error + "\n";
  const int fd = outcome.error.empty() ? 1 : 2;
  // write may take only part of the text, so the loop goes on from where it stopped and gives up
  // on an error.
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Leaves at once, without main, exit handlers or static destructors. Nothing is lost, as the
  // text went straight to the descriptor.
  _exit(outcome.error.empty() ? 0 : 1);
}();

// readlink adds no terminating NUL, so the length it returns bounds the string. A failure gives an
// empty path, which the caller has to check.
std::string selfPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The status stays -1 unless the child ran and exited by itself, so a failed pipe, a failed spawn
// and a death by signal all differ from every exit code.
struct Finished {
  int status = -1;
  std::string out;
};

// Runs a program with the given arguments (no shell in between) and collects its output.
Finished runCaptured(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extraEnv) {
  std::vector<std::string> envStrings(extraEnv);
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  std::vector<char*> env, args;
  // Pointers are taken only once the strings are all in place, because a growing vector would move
  // them. Both arrays end in a null pointer, as exec requires.
  for (auto& s : envStrings) env.push_back(s.data());
  env.push_back(nullptr);
  std::vector<std::string> argStrings(argv);
  for (auto& s : argStrings) args.push_back(s.data());
  args.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec keeps both original pipe ends out of the child. The copy made on descriptor 1
  // does not inherit the flag and stays open as its output.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  // No PATH search is done, so the first argument must be a path. The child's error output is not
  // redirected and does not appear in the result.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds the write end, read never reports the end of the output, so it has to
  // be closed before the loop.
  close(pipeFds[1]);
  Finished finished;
  char buffer[4096];
  // Output is drained before waiting: a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    finished.out.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  if (spawned != 0) return finished;
  int status = 0;
  waitpid(pid, &status, 0);
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return finished;
}

// The last word is the one being completed and may be empty. The empty event list proves that
// neither the pre-run hook nor a command ran.
std::string complete(const Args& words) {
  auto program = makeTestProgram();
  Args args = {"__complete"};
  args.insert(args.end(), words.begin(), words.end());
  const Outcome outcome = runProgram(*program, args);
  EXPECT_EQ(outcome.error, "");
  EXPECT_TRUE(program->events.empty()) << "the hidden command runs nothing of the program";
  return outcome.out;
}

TEST(Complete, Candidates) {
  struct Case {
    Args words;
    std::string out;
  };
  // An answer is one line per candidate, name and description split by a tab, then a line with a
  // colon and a number, which is there even without candidates. In "-yo json" the letters set both
  // --yes and --output, so only --help is left to offer.
  const std::vector<Case> cases = {
      {{""},
       "completion\tPrint a script that completes commands and flags in your shell\n"
       "dashboard\tPrint a sign-in link\n"
       "dns\tCheck a domain's records\n"
       "group\tHold two commands\n"
       "help\tHelp about any command\n"
       "rule\tMake a rule\n"
       "show\tShow one item\n"
       ":4\n"},
      {{"d"}, "dashboard\tPrint a sign-in link\ndns\tCheck a domain's records\n:4\n"},
      {{"-o", "xml", "--output=json", "gr"}, "group\tHold two commands\n:4\n"},
      {{"group", ""}, "alpha\tFirst child\nbeta\tSecond child\n:4\n"},
      {{"group", "alpha", ""}, ":4\n"},
      {{"nosuch", ""}, ":4\n"},
      {{"group", "nosuch", ""}, ":4\n"},
      // help completes the names of commands, level by level.
      {{"help", "g"}, "group\tHold two commands\n:4\n"},
      {{"help", "group", ""}, "alpha\tFirst child\nbeta\tSecond child\n:4\n"},
      {{"help", "group", "alpha", ""}, ":4\n"},
      {{"help", "show", ""}, ":4\n"},
      {{"help", "nosuch", ""}, ":4\n"},
      // A command that takes an argument leaves the shell to complete file names.
      {{"show", ""}, ":0\n"},
      {{"show", "book", ""}, ":4\n"},
      {{"show", "--", ""}, ":0\n"},
      {{"show", "--output", ""}, ":0\n"},
      {{"show", "--output=js"}, ":0\n"},
      {{"show", "--"},
       "--help\thelp for show\n--output\ttext, or json\n--yes\tskip the question\n:4\n"},
      {{"show", "-"},
       "--help\thelp for show\n-h\thelp for show\n--output\ttext, or json\n-o\ttext, or json\n"
       "--yes\tskip the question\n-y\tskip the question\n:4\n"},
      // Flags already given are not offered again, except the repeatable ones.
      {{"show", "-yo", "json", "--"}, "--help\thelp for show\n:4\n"},
      {{"rule", "--forward-to", "x", "--drop", "--f"},
       "--field\tthe part to look at\n--forward-to\tforward a copy; repeat for several\n:4\n"},
      {{"-v"}, "-v\tversion for tester\n:4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(listText(c.words));
    EXPECT_EQ(complete(c.words), c.out);
  }
}

// The bash script, loaded into a real bash, asked for the words the way readline hands
// them over (split at "=" too), with this test program standing in for the command line.
TEST(Complete, BashScriptCompletesInBash) {
  const std::string self = selfPath();
  ASSERT_FALSE(self.empty());
  // Each step exits with its own code, so the status tells which one failed. The function to call
  // is the word after -F in what bash registered, and COMPREPLY starts with a marker that shows if
  // the function leaves it alone.
  const std::string script = R"SH(
    source <("$PROGRAM" completion bash) || exit 3
    read -ra spec <<<"$(complete -p tester)" || exit 4
    fn=
    for ((i = 0; i < ${#spec[@]}; i++)); do
      [[ ${spec[i]} == -F ]] && fn=${spec[i+1]}
    done
    [[ -n $fn ]] || exit 5
    COMP_WORDS=("$PROGRAM" "$@")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=(unset)
    "$fn" tester "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" || exit 6
    printf '%s\n' "${COMPREPLY[@]}"
  )SH";
  struct Case {
    Args words;
    std::string reply;  // one candidate a line
  };
  // "--output", "=", "json" must count as one flag with its value for "sh" to complete as a
  // command. An empty reply still prints one line feed, hence "\n" for "nosuch".
  const std::vector<Case> cases = {
      {{"gr"}, "group\n"},
      {{""}, "completion\ndashboard\ndns\ngroup\nhelp\nrule\nshow\n"},
      {{"group", "b"}, "beta\n"},
      {{"show", "--y"}, "--yes\n"},
      {{"--output", "=", "json", "sh"}, "show\n"},
      {{"-o", "json", "group", "alpha", "-"}, "--help\n-h\n"},
      {{"nosuch", ""}, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(listText(c.words));
    // The word after the script becomes $0, so the case's words start at $1 and "$@" holds them
    // all.
    std::vector<std::string> argv = {"/bin/bash", "--norc", "--noprofile", "-c", script, "bash"};
    argv.insert(argv.end(), c.words.begin(), c.words.end());
    const Finished finished =
        runCaptured(argv, {std::string(kActAsProgram) + "=1", "PROGRAM=" + self});
    EXPECT_EQ(finished.status, 0);
    EXPECT_EQ(finished.out, c.reply);
  }
}

TEST(Complete, ScriptsForEveryShellNameTheProgram) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(shell);
    auto program = makeTestProgram();
    const Outcome outcome = runProgram(*program, {"completion", shell});
    ASSERT_EQ(outcome.error, "");
    EXPECT_THAT(outcome.out, HasSubstr("'tester'")) << "registered for the program's name";
    EXPECT_THAT(outcome.out, HasSubstr(" __complete ")) << "asks the program for candidates";
    EXPECT_EQ(runProgram(*program, {"completion", shell, "extra"}).error,
              fmt::format("unknown command \"extra\" for \"tester completion {}\"", shell));
  }
}

// The quote becomes an underscore in the function's name, while the command name is closed, given
// an escaped quote and reopened. The child is needed because a root without subcommands has no
// completion command.
TEST(Complete, ScriptsQuoteAnOddProgramName) {
  Command root;
  root.use = "it's";
  auto child = std::make_unique<Command>();
  child->use = "x";
  root.addCommand(std::move(child));
  std::ostringstream out;
  ASSERT_TRUE(execute(root, {"completion", "bash"}, out).has_value());
  EXPECT_THAT(out.str(), HasSubstr("complete -o default -F __it_s_complete 'it'\\''s'\n"));
}

// zsh's compinit takes the names after #compdef as written, quotes and all.
TEST(Complete, ZshScriptNamesTheProgramBareForCompinit) {
  // In a #compdef line zsh reads "=" as naming a service and a leading "-" as an option, so such
  // names get #autoload instead.
  for (const auto& [name, firstLine] :
       {std::pair{"tester", "#compdef tester\n"}, std::pair{"it's", "#compdef it's\n"},
        std::pair{"a=b", "#autoload\n"}, std::pair{"-x", "#autoload\n"}}) {
    SCOPED_TRACE(name);
    Command root;
    root.use = name;
    root.addCommand(std::make_unique<Command>()).use = "x";
    std::ostringstream out;
    ASSERT_TRUE(execute(root, {"completion", "zsh"}, out).has_value());
    EXPECT_THAT(out.str(), ::testing::StartsWith(firstLine));
  }
}

}  // namespace
}  // namespace odx::cli::testing
