/*
 * Checks how the flag values of the mcp command are turned into settings: comma lists are split,
 * the tools to serve are picked from those on offer, and allowlists are parsed into patterns. Each
 * test calls one function directly, with no server behind it. Refusals are compared word for word,
 * so a change of wording in the options code has to be made here too.
 */
#include "commands/mcp/options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace odx::commands {
namespace {

TEST(SplitList, SplitsEachValueAtCommasAndDropsEmptyItems) {
  // Items from all the values run on in one list, trimmed and in the order given. The empty items
  // between commas and the value that is empty as a whole leave nothing behind.
  EXPECT_EQ(splitList({"send, dns", "overview", " ,activity,, ", ""}),
            (std::vector<std::string>{"send", "dns", "overview", "activity"}));
  EXPECT_EQ(splitList({}), std::vector<std::string>{});
}

TEST(SelectTools, ReadOnlyAndTheNamedOnesLessTheExcluded) {
  const std::vector<OfferedTool> offered = {
      {"overview", true}, {"dns", false}, {"activity", true}, {"send", false}};
  struct Case {
    std::string name;
    MCPOptions options;
    std::set<std::string> served;
  };
  // An absent flag differs from one given but empty: no tools value serves all four, while a
  // single empty value serves none. Exclusion beats the other two flags, so activity drops out
  // even when it is both read-only and named.
  std::vector<Case> cases = {
      {"no flag", {}, {"overview", "dns", "activity", "send"}},
      {"read-only", {.readOnly = true}, {"overview", "activity"}},
      {"named", {.tools = {"send,dns"}}, {"dns", "send"}},
      {"named twice over", {.tools = {"send", "send, overview"}}, {"overview", "send"}},
      {"read-only and named", {.readOnly = true, .tools = {"overview,send"}}, {"overview"}},
      {"excluded", {.excludeTools = {"send"}}, {"overview", "dns", "activity"}},
      {"exclusion wins",
       {.readOnly = true, .tools = {"overview,activity,dns"}, .excludeTools = {"activity"}},
       {"overview"}},
      {"named, but none", {.tools = {""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto served = selectTools(c.options, offered);
    ASSERT_TRUE(served) << served.error().text();
    EXPECT_EQ(*served, c.served);
  }

  auto unknown = selectTools({.tools = {"overview,sned"}}, offered);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(
      unknown.error().text(),
      R"(--tools names "sned", which is no tool. The tools are overview, dns, activity, send.)");
  // Tool names match by exact case, so Send is unknown although send is offered.
  unknown = selectTools({.excludeTools = {"Send"}}, offered);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(
      unknown.error().text(),
      R"(--exclude-tools names "Send", which is no tool. The tools are overview, dns, activity, send.)");
}

TEST(ParseAllowlist, AbsentGivenEmptyOrRefusedWithTheFormsItTakes) {
  auto absent = parseAllowlist({}, "allow-recipients", false);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  // One empty value gives a list that is present but empty, where no value at all gave no list.
  auto none = parseAllowlist({""}, "allow-recipients", false);
  ASSERT_TRUE(none && none->has_value());
  EXPECT_TRUE((*none)->empty());

  auto some = parseAllowlist({"ana@example.com, @*.example.net", "https://h.example/in"},
                             "allow-destinations", true);
  ASSERT_TRUE(some && some->has_value()) << some.error().text();
  ASSERT_EQ((*some)->size(), 3u);
  EXPECT_EQ((**some)[1].text, "@*.example.net");
  EXPECT_EQ((**some)[2].kind, AllowPattern::Kind::urlPrefix);

  // The domain before the comma is accepted. The URL is refused because the last argument is
  // false, and the message then leaves URL prefixes out of the forms it lists.
  auto refused = parseAllowlist({"@example.com,https://h.example/"}, "allow-recipients", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "--allow-recipients takes whole addresses (ana@example.com), domains (@example.com) "
            "and domains with their subdomains (@*.example.com), not \"https://h.example/\".");
  refused = parseAllowlist({"*@example.com"}, "allow-destinations", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "--allow-destinations takes whole addresses (ana@example.com), domains "
            "(@example.com), domains with their subdomains (@*.example.com) and https:// URL "
            "prefixes (https://hooks.example.com/), not \"*@example.com\".");
}

}  // namespace
}  // namespace odx::commands
