// overview against a sandbox that turns requests away: the counts it could not have are never
// shown as a number, and one line after the table says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/against_sandbox.h"

namespace odx::testlib {
namespace {

TEST_F(CommandLineAgainstSandbox, OverviewTellsTheCountsARateLimitTurnedAway) {
  startSandbox({"--rate-limit", "2"});
  // The key from the environment rather than saved, so that the overview's are the only
  // requests: the demo's four domains (example.com with three rules) and their counts.
  apiKey_ = sandboxKey;

  // Eight counts, each retried once after a second: most are turned away twice.
  ProcessResult overview = ondrix({"overview"});

  EXPECT_EQ(overview.status, 0) << overview.err;
  const std::map<std::string, std::string> rules = {{"example.com", "3"}};
  std::istringstream lines(overview.out);
  std::string line;
  std::getline(lines, line);
  EXPECT_THAT(line, ::testing::StartsWith("DOMAIN "));
  int rows = 0, unknownAliases = 0, unknownRules = 0;
  const std::regex row(R"((\S+)\s+(active|not active)\s+(active|not active)\s+(\S+)\s+(\S+).*)");
  while (std::getline(lines, line)) {
    SCOPED_TRACE(line);
    std::smatch cells;
    ASSERT_TRUE(std::regex_match(line, cells, row));
    ++rows;
    unknownAliases += cells[4] == "?";
    unknownRules += cells[5] == "?";
    // A count is right or unknown, never a made-up 0.
    const auto ruled = rules.find(cells[1]);
    if (cells[5] != "?") {
      EXPECT_EQ(cells[5], ruled == rules.end() ? "0" : ruled->second);
    }
  }
  EXPECT_EQ(rows, 4);
  ASSERT_GT(unknownAliases + unknownRules, 0) << overview.out;
  // How many of each kind, in one line after the table, with the sandbox's reason.
  auto told = [](std::string_view kind, int count) -> std::string {
    if (count == 0) return "";
    if (count == 1) return "the " + std::string(kind) + R"( of \S+)";
    return "the " + std::string(kind) + " of " + std::to_string(count) + " domains";
  };
  std::string kinds = told("aliases", unknownAliases);
  const std::string ruleKind = told("rules", unknownRules);
  if (!ruleKind.empty()) kinds += (kinds.empty() ? "" : " and ") + ruleKind;
  EXPECT_TRUE(std::regex_match(
      overview.err, std::regex("Couldn't count " + kinds +
                               R"(: Too many requests; wait a second and try again\.\n)")))
      << overview.err;
}

}  // namespace
}  // namespace odx::testlib
