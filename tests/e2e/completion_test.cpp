// Completion of the account's names in real shells: the scripts that ondrix completion prints,
// loaded into bash and fish, ask the built program, which asks the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/completion/name_cache.h"
#include "e2e/against_sandbox.h"

namespace odx::testlib {
namespace {

using ::testing::HasSubstr;

class ShellCompletion : public CommandLineAgainstSandbox {
 protected:
  void SetUp() override {
    CommandLineAgainstSandbox::SetUp();
    startSandbox();
    saveKey();
  }

  // The shell run with its script, ondrix found on PATH as users have it, in this test's
  // folders.
  ProcessResult shell(const std::string& program, const std::vector<std::string>& args) {
    const std::string path = std::string(ODX_BINARY_DIR) + ":" + std::getenv("PATH");
    return runProcess(program, args, "",
                      {{"PATH", path},
                       {"ODX_API_URL", url_},
                       {"ODX_API_KEY", std::nullopt},
                       // Room for a build under sanitizers on a busy machine; the budget
                       // itself is SlowService's to test.
                       {"ODX_COMPLETION_WAIT", "30s"},
                       {"XDG_CONFIG_HOME", config_.string()},
                       {"XDG_CACHE_HOME", (config_ / "cache").string()},
                       {"XDG_DATA_HOME", (config_ / "data").string()},
                       {"HOME", config_.string()}});
  }

  // The candidates bash's completion offers for the words, one a line: readline's words (split
  // at "=" too) handed to the function the script registered for ondrix.
  std::string bash(const std::vector<std::string>& words) {
    const std::string script = R"SH(
      source <(ondrix completion bash) || exit 3
      read -ra spec <<<"$(complete -p ondrix)" || exit 4
      fn=
      for ((i = 0; i < ${#spec[@]}; i++)); do
        [[ ${spec[i]} == -F ]] && fn=${spec[i+1]}
      done
      COMP_WORDS=(ondrix "$@")
      COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
      COMP_LINE="${COMP_WORDS[*]}"
      COMP_POINT=${#COMP_LINE}
      "$fn" ondrix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" || exit 6
      printf '%s\n' "${COMPREPLY[@]}"
    )SH";
    std::vector<std::string> args = {"--norc", "--noprofile", "-c", script, "bash"};
    args.insert(args.end(), words.begin(), words.end());
    ProcessResult r = shell("/bin/bash", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  // What fish offers when the command line is typed up to the cursor, as its Tab would.
  std::string fish(const std::string& line) {
    ProcessResult r = shell(
        "/usr/bin/fish",
        {"--no-config", "-c", "ondrix completion fish | source; complete -C " + fishQuoted(line)});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  static std::string fishQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }
};

TEST_F(ShellCompletion, BashOffersTheAccountsNames) {
  struct Case {
    std::vector<std::string> words;
    std::string reply;
  };
  const Case cases[] = {
      {{"dns", "example."}, "example.com\nexample.net\nexample.org\n"},
      {{"addresses", "pause", "hello@"}, "hello@example.com\n"},
      {{"--output", "=", "j"}, "json\n"},
      {{"settings", "example.com", "--backup-mx", ""}, "on\noff\n"},
      {{"dns", "example.net", "--wait", "--for", ""}, "forwarding\nsending\nall\n"},
      // example.com is the demo domain that can send.
      {{"send", "--from", "hello@"}, "hello@example.com\n"},
      {{"send", "--to", "a@example.org", "--from", "ana@ex"}, "ana@example.com\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(bash(c.words), c.reply);
  }
  // The rules of the demo domain, by position and by id.
  const std::string rules = bash({"filters", "edit", "example.com", ""});
  EXPECT_THAT(rules, ::testing::StartsWith("1\nrul_"));
  EXPECT_THAT(rules, HasSubstr("\n3\nrul_"));
}

TEST_F(ShellCompletion, FishOffersTheAccountsNamesWithWhatTheyAre) {
  EXPECT_EQ(fish("ondrix dns example.o"), "example.org\n");
  EXPECT_EQ(fish("ondrix addresses show old"), "old-shop.example\n");
  EXPECT_EQ(fish("ondrix addresses pause hello@example.com --mode h"), "hold\tholding email\n");
  EXPECT_EQ(fish("ondrix --output=j"), "--output=json\tthe API's answer\n");
  EXPECT_EQ(fish("ondrix send --from ana@"), "ana@example.com\n");
  EXPECT_THAT(fish("ondrix filters edit example.com "), HasSubstr("1\trul_"));
}

// A service slower than the budget costs a Tab the budget, not the service's time: the names
// come from the cache, old as they are, or there are none.
using SlowService = CommandLineAgainstSandbox;

TEST_F(SlowService, ATabNeverWaitsForIt) {
  startSandbox({"--latency", "5000"});
  const auto tab = [&] {
    const auto start = std::chrono::steady_clock::now();
    ProcessResult r = runProcess(ondrixProgram, {"__complete", "dns", ""}, "",
                                 {{"ODX_API_URL", url_},
                                  {"ODX_API_KEY", sandboxKey},
                                  {"XDG_CACHE_HOME", (config_ / "cache").string()}});
    // The budget is 300 ms; the rest is room for starting the process on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
  };
  EXPECT_EQ(tab(), ":4\n");
  // As a Tab leaves it: the service and the key's digest first, in a folder of the user's
  // alone.
  const std::filesystem::path kept = config_ / "cache" / "ondrix" / "domains";
  std::filesystem::create_directories(kept.parent_path());
  std::filesystem::permissions(kept.parent_path(), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  std::ofstream(kept) << commands::cacheIdentity(url_, sandboxKey) << "\nexample.com\n";
  std::filesystem::last_write_time(
      kept, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
  EXPECT_EQ(tab(), "example.com\n:4\n");
}

}  // namespace
}  // namespace odx::testlib
