/*
 * Runs the filters commands (show, new, edit, destroy and clear) against a scripted server and
 * compares their output and the requests they sent. Commands that take a reference to a rule list
 * the rules first and look it up there, so their tests expect a GET before the PUT or DELETE.
 * Refusals that need no server are shown by an empty record of requests. Replies must be scripted
 * before the command runs, and tables that count requests clear the record before each case. The
 * tests of clear extend the fixture with a plain list and a reader of the deletions.
 */
#include "commands/filters/filters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/run_command.h"
#include "testlib/fake_api_server.h"

namespace odx::testing {
namespace {

using nlohmann::json;
using testlib::RecordedRequest;

// This must stay an array and not become a pointer, because deleted() takes its length from
// sizeof. Adding a literal to it needs a std::string on one side first.
constexpr char kRules[] = "/domains/example.com/rules";

// Builds one item of the listing as JSON text, the form page() is given. Only the id and the
// position vary; the condition and the action are the same for all, as the lookups don't depend on
// them.
std::string rule(std::string_view id, int position) {
  return json{{"id", id},
              {"type", "condition"},
              {"position", position},
              {"active", true},
              {"config", {{"field", "subject"}, {"operator", "contains"}, {"value", "x"}}},
              {"action", "drop"}}
      .dump();
}

class Filters : public APICommandTest {
 protected:
  // Rules whose ids are awkward on purpose: one of digits, one that begins with a digit, and
  // two that would address other resources if they went into a path unescaped. Listed for
  // each case of a table.
  void scriptList() {
    // The positions skip 4, so a reference to 4 finds nothing, while 5 finds the fourth item of
    // the list. A lookup that counted items instead of reading "position" would fail on both. The
    // id "3" sits at position 2 to tell ids from positions.
    server.on("GET", kRules)
        .reply(200, page({rule("rul_one", 1), rule("3", 2), rule("2a", 3), rule("a/b?c#d", 5),
                          rule("..", 6)}))
        .repeat();
  }

  // Compares the raw query, so an additional parameter or a different limit fails the check.
  static void expectListed(const RecordedRequest& request) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, kRules);
    EXPECT_EQ(request.rawQuery, "limit=250");
  }
};

// With no key in the environment, a command that read the key first would report the missing key
// instead of the flags. The messages below therefore prove the order.
TEST_F(Filters, RefusedFlagCombinationsFailBeforeTheKeyIsRead) {
  environment.unset("ODX_API_KEY");
  // The common start of the at-most-one messages. Each case adds the names of the group, then the
  // flags that were set.
  const std::string atMostOne = "if any flags in the group [";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Several cases break more than one rule yet expect one message, which fixes the order of the
  // checks. The first brackets list the group in its own order, the second the flags that were
  // set, sorted by name: "--on --off" gives the group [on off] but the set flags [off on].
  const Case cases[] = {
      {{"new", "d"}, "at least one of the flags in the group [field expr] is required"},
      // The at-least-one groups come before the at-most-one groups.
      {{"new", "d", "--drop", "--reject"},
       "at least one of the flags in the group [field expr] is required"},
      {{"new", "d", "--field", "f"},
       "at least one of the flags in the group [forward-to drop reject] is required"},
      {{"new", "d", "--field", "f", "--expr", "e", "--drop"},
       atMostOne + "expr field] are set none of the others can be; [expr field] were all set"},
      {{"new", "d", "--operator", "o", "--expr", "e", "--drop"},
       atMostOne +
           "expr operator] are set none of the others can be; [expr operator] were all set"},
      // By the groups' names in byte order: "expr value" before "forward-to drop reject".
      {{"new", "d", "--reject", "--drop", "--value", "v", "--expr", "e"},
       atMostOne + "expr value] are set none of the others can be; [expr value] were all set"},
      {{"new", "d", "--field", "f", "--reject", "--drop"},
       atMostOne +
           "forward-to drop reject] are set none of the others can be; [drop reject] were all set"},
      // A flag is present whatever its value.
      {{"edit", "d", "1", "--drop=false", "--forward-to", "a@b.example"},
       atMostOne + "forward-to drop reject] are set none of the others can be; [drop forward-to] "
                   "were all set"},
      {{"edit", "d", "1", "--expr=", "--field="},
       atMostOne + "expr field] are set none of the others can be; [expr field] were all set"},
      {{"edit", "d", "1", "--on", "--off"},
       atMostOne + "on off] are set none of the others can be; [off on] were all set"},
      {{"new", "d", "--field", "f", "--drop", "--at", "first"},
       "invalid argument \"first\" for \"--at\" flag: invalid syntax"},
      {{"edit", "d"}, "accepts 2 arg(s), received 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandResult r = runCommand(withArgs({"filters"}, c.args));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  // Nothing clears the record in the loop, so this covers all the cases together.
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());
}

TEST_F(Filters, NewSendsOnlyWhatItsFlagsName) {
  // The outer braces make an array with one object in it. The JSON library reads a list as an
  // object only when all its elements are pairs that begin with a string; a list that holds an
  // object becomes an array.
  const json forwardTo = {{{"type", "email"}, {"address", "a@x.example"}}};
  struct Case {
    std::vector<std::string> flags;
    json body;
  };
  // An empty --field or --expr satisfies the check of the flag groups but adds nothing to the
  // body; with --expr "" even the type stays "condition" and there is no "config". In the same way
  // --drop=false leaves out "action". A comma does not split an address, and each --forward-to
  // adds one destination. The number of --at follows the prefix rules of C, so "010" is octal and
  // sends 8, while 0 and -3 go out unchanged for the service to judge.
  const Case cases[] = {
      {{"--field", "subject", "--operator", "contains", "--value", "invoice", "--forward-to",
        "a@x.example"},
       {{"type", "condition"},
        {"config", {{"field", "subject"}, {"operator", "contains"}, {"value", "invoice"}}},
        {"action", "forward"},
        {"destinations", forwardTo}}},
      {{"--field", "from", "--drop"},
       {{"type", "condition"}, {"config", {{"field", "from"}}}, {"action", "drop"}}},
      {{"--field", "", "--value", "v", "--reject"},
       {{"type", "condition"}, {"config", {{"value", "v"}}}, {"action", "reject"}}},
      {{"--expr", "list_id != ''", "--drop"},
       {{"type", "expression"}, {"config", {{"expression", "list_id != ''"}}}, {"action", "drop"}}},
      {{"--expr", "", "--reject"}, {{"type", "condition"}, {"action", "reject"}}},
      {{"--field", "to", "--drop=false"}, {{"type", "condition"}, {"config", {{"field", "to"}}}}},
      {{"--field", "to", "--forward-to", "a@x.example", "--forward-to", "https://h.example/a,b"},
       {{"type", "condition"},
        {"config", {{"field", "to"}}},
        {"action", "forward"},
        {"destinations",
         {{{"type", "email"}, {"address", "a@x.example"}},
          {{"type", "webhook"}, {"address", "https://h.example/a,b"}}}}}},
      {{"--field", "to", "--drop", "--at", "0"},
       {{"type", "condition"}, {"config", {{"field", "to"}}}, {"action", "drop"}, {"position", 0}}},
      {{"--field", "to", "--drop", "--at", "010"},
       {{"type", "condition"}, {"config", {{"field", "to"}}}, {"action", "drop"}, {"position", 8}}},
      {{"--field", "to", "--drop", "--at=-3"},
       {{"type", "condition"},
        {"config", {{"field", "to"}}},
        {"action", "drop"},
        {"position", -3}}},
      {{"--field", "to", "--drop", "--off"},
       {{"type", "condition"},
        {"config", {{"field", "to"}}},
        {"action", "drop"},
        {"active", false}}},
  };
  // Position 7 is asked for by none of the cases, which send 0, 8, -3 or no position, so the 7
  // printed can only come from this answer.
  server.on("POST", kRules).reply(201, R"({"rule":{"id":"rul_new","position":7}})").repeat();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    server.clearRequests();

    CommandResult r = runCommand(withArgs({"filters", "new", "example.com"}, c.flags));

    EXPECT_EQ(r.err, "");
    // The position is the answer's, not the one asked for.
    EXPECT_EQ(r.out, "OK: added a rule to example.com at position 7\n");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].path, kRules);
    // Compares the whole body, so a key sent without its flag, such as "active" or "position",
    // fails the case.
    EXPECT_EQ(server.requests()[0].json(), c.body);
  }
}

TEST_F(Filters, NewAndEditPrintTheAnswerInJSON) {
  // Needed for the edit alone, which has to find rul_one at position 1 before it can put; new
  // sends its POST without listing.
  scriptList();
  const std::string answer = R"({"rule":{"id":"rul_one","position":1}})";
  server.on("POST", kRules).reply(201, answer);
  server.on("PUT", std::string(kRules) + "/rul_one").reply(200, answer);
  const std::string indented =
      "{\n  \"rule\": {\n    \"id\": \"rul_one\",\n    \"position\": 1\n  }\n}\n";
  for (const auto& args :
       {std::vector<std::string>{"new", "example.com", "--field", "to", "--drop"},
        std::vector<std::string>{"edit", "example.com", "1", "--at", "1"}}) {
    SCOPED_TRACE(args[0]);
    // The output flag stands between "filters" and the subcommand here, so this also shows that it
    // is accepted there.
    CommandResult r = runCommand(withArgs({"filters", "-o", "json"}, args));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, indented);
  }
}

TEST_F(Filters, NewReportsTheServiceProblemAndAnAnswerItCannotRead) {
  struct Case {
    int status;
    std::string answer;
    std::string err;
  };
  // The first answer lists two field errors, which must appear in the order received, each
  // indented on its own line. The second has a success status but a position that is text: the
  // command still fails and must not print an OK line.
  const Case cases[] = {
      {422,
       R"({"detail":"Some values in the request aren't valid.","errors":[
           {"field":"config.field","detail":"Use subject, body, from or to, not \"subjct\"."},
           {"field":"position","detail":"Give a position from 1 to 4."}]})",
       "Error: Some values in the request aren't valid.\n"
       "  config.field: Use subject, body, from or to, not \"subjct\".\n"
       "  position: Give a position from 1 to 4.\n"},
      {201, R"({"rule":{"position":"first"}})", "Error: failed to parse response: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    server.on("POST", kRules).reply(c.status, c.answer);
    CommandResult r = runCommand({"filters", "new", "example.com", "--field", "subjct", "--drop"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // A prefix is enough for both cases, because the parse error goes on in the parser's words.
    EXPECT_THAT(r.err, ::testing::StartsWith(c.err));
  }
}

TEST_F(Filters, EditFindsTheRuleThenPutsOnlyWhatChanges) {
  scriptList();
  // Scripted for rul_one only, the id that the listing has at position 1. It repeats because each
  // case saves once.
  server.on("PUT", std::string(kRules) + "/rul_one")
      .reply(200, R"({"rule":{"id":"rul_one","position":1}})")
      .repeat();
  struct Case {
    std::vector<std::string> flags;
    json body;
  };
  // What is left out matters as much as what is sent. "--on=false" counts as not given, so only
  // the position goes out; it does not turn the rule off, which takes --off. A new --value sends a
  // "config" with that one key, without the field or operator of the listed rule.
  const Case cases[] = {
      {{"--at", "1"}, {{"position", 1}}},
      {{"--on"}, {{"active", true}}},
      {{"--off"}, {{"active", false}}},
      {{"--on=false", "--at", "2"}, {{"position", 2}}},
      {{"--value", "receipt", "--forward-to", "a@x.example"},
       {{"config", {{"value", "receipt"}}},
        {"action", "forward"},
        {"destinations", {{{"type", "email"}, {"address", "a@x.example"}}}}}},
      // No "type": the rule keeps what it is unless the service makes more of it.
      {{"--expr", "subject contains 'x'"}, {{"config", {{"expression", "subject contains 'x'"}}}}},
      {{"--reject", "--off"}, {{"action", "reject"}, {"active", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    server.clearRequests();

    CommandResult r = runCommand(withArgs({"filters", "edit", "example.com", "1"}, c.flags));

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "OK: saved the rule\n");
    std::vector<RecordedRequest> sent = server.requests();
    // This has to stop the test on failure, since the lines below index both requests.
    ASSERT_EQ(sent.size(), 2u);
    expectListed(sent[0]);
    EXPECT_EQ(sent[1].method, "PUT");
    EXPECT_EQ(sent[1].path, std::string(kRules) + "/rul_one");
    EXPECT_EQ(sent[1].json(), c.body);
  }
}

// Fixes the order of three steps: the key is read, then an empty change is refused, then the rules
// are listed. No listing is scripted, as none may be asked for.
TEST_F(Filters, EditWithNothingToChangeFailsAfterTheKeyAndBeforeAnyRequest) {
  const std::string nothing =
      "Error: Nothing to change. Pass a flag, such as --at; see ondrix filters edit --help.\n";
  // Each set of flags comes to an empty body: no flags at all, a switch set to false, or an empty
  // expression along with --drop=false. The new command sends such flags without complaint; an
  // edit has nothing to save.
  for (const auto& flags : {std::vector<std::string>{}, std::vector<std::string>{"--on=false"},
                            std::vector<std::string>{"--expr", "", "--drop=false"}}) {
    SCOPED_TRACE(::testing::PrintToString(flags));
    CommandResult r = runCommand(withArgs({"filters", "edit", "example.com", "1"}, flags));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, nothing);
  }
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());

  // The same command that was refused for having nothing to change now fails on the key, which
  // shows that the key comes first.
  environment.unset("ODX_API_KEY");
  CommandResult r = runCommand({"filters", "edit", "example.com", "1"});
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: No API key."));
}

// The run function takes everything from the world it is given: here a key of its own.
TEST_F(Filters, EditRunsInTheWorldItIsGiven) {
  scriptList();
  server.on("PUT", std::string(kRules) + "/2a").reply(200, R"({"rule":{"id":"2a"}})");
  Streams streams;
  commands::World given = world(streams);
  // This key differs from the fixture's, so the header check below can tell which environment was
  // used.
  given.environment.set("ODX_API_KEY", "odx_given_key_987");
  commands::FiltersEditOptions options;
  options.domain = "example.com";
  // A position, which finds the rule "2a" and not the one whose id is "3"; only the PUT to /2a is
  // scripted.
  options.reference = "3";
  options.on = true;

  // Calls the run function directly, without a command line. Its result tests as true on success,
  // and its output lands in the streams made above.
  ASSERT_TRUE(commands::runFiltersEdit(given, options));

  EXPECT_EQ(streams.out.str(), "OK: saved the rule\n");
  std::vector<RecordedRequest> sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  expectListed(sent[0]);
  // The parentheses around the braces keep the comma inside them from splitting the arguments of
  // the macro.
  EXPECT_EQ(sent[1].json(), json({{"active", true}}));
  // Covers the listing as well as the PUT, so the key must reach both requests.
  for (const RecordedRequest& request : sent) {
    EXPECT_EQ(request.header("Authorization"), "Bearer odx_given_key_987");
  }
}

TEST_F(Filters, AReferenceOfDigitsIsAPositionAndAnythingElseAnId) {
  scriptList();
  // The paths are in escaped form. The id ".." has its dots escaped too, because a bare ".."
  // segment means the parent in a URL and would lead away from the rules.
  for (std::string_view path : {"/rul_one", "/3", "/2a", "/a%2Fb%3Fc%23d", "/%2E%2E"}) {
    server.on("DELETE", std::string(kRules) + std::string(path)).reply(204, "").repeat();
  }
  struct Case {
    std::string reference;
    std::string path;  // of the rule found, after kRules; empty when none is
    std::string err;
  };
  // An optional sign followed by digits is a position and is read in decimal: "+2" and "02" both
  // mean 2, and "010" means 10 here, although --at reads it as 8. A prefix such as "0x" or a
  // leading space makes the reference an id, and ids are compared with their case.
  const Case cases[] = {
      {"1", "/rul_one", ""},
      {"+2", "/3", ""},
      {"02", "/3", ""},
      // Position 3 holds the rule "2a", although another rule's id is "3".
      {"3", "/2a", ""},
      {"2a", "/2a", ""},
      {"rul_one", "/rul_one", ""},
      // Ids that hold "/", "?", "#" or ".." stay one segment of the path.
      {"5", "/a%2Fb%3Fc%23d", ""},
      {"..", "/%2E%2E", ""},
      // The number as read, in decimal, not as typed.
      {"+004", "", "Error: example.com has no rule at position 4.\n"},
      {"010", "", "Error: example.com has no rule at position 10.\n"},
      {"0x1", "", "Error: example.com has no rule with the id 0x1.\n"},
      {"-1", "", "Error: example.com has no rule at position -1.\n"},
      {"abc", "", "Error: example.com has no rule with the id abc.\n"},
      {"RUL_ONE", "", "Error: example.com has no rule with the id RUL_ONE.\n"},
      {" 1", "", "Error: example.com has no rule with the id  1.\n"},
      // Beyond 64 bits it is no number, so it is an id.
      {"99999999999999999999", "",
       "Error: example.com has no rule with the id 99999999999999999999.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    server.clearRequests();

    // After "--", so that "-1" is not read as a flag.
    CommandResult r = runCommand({"filters", "destroy", "example.com", "--yes", "--", c.reference});

    EXPECT_EQ(r.err, c.err);
    std::vector<RecordedRequest> sent = server.requests();
    // A reference that finds nothing ends the command after the listing, so there is one request;
    // a hit adds the DELETE.
    ASSERT_EQ(sent.size(), c.path.empty() ? 1u : 2u);
    EXPECT_EQ(sent[0].method, "GET");
    if (!c.path.empty()) {
      EXPECT_EQ(sent[1].method, "DELETE");
      EXPECT_EQ(sent[1].path, kRules + c.path);
    }
  }
}

TEST_F(Filters, ShowPrintsTheRulesInTheOrderReceived) {
  // The positions arrive as 1, 3, 2, 4 and the table must keep that order, so a sort by position
  // would fail here.
  server.on("GET", kRules)
      .reply(200, page({
                      R"({"id":"rul_a","type":"condition","position":1,"active":true,
                          "config":{"field":"subject","operator":"matches","value":"^inv[0-9]+"},
                          "action":"forward","destinations":[
                            {"type":"email","address":"a@x.example"},
                            {"type":"webhook","address":"https://h.example/in"}]})",
                      // Held off by the plan, so off whatever "active" says.
                      R"({"id":"rul_c","type":"condition","position":3,"active":true,"frozen":true,
                          "config":{"field":"from","operator":"ends_with","value":"@spam.example"},
                          "action":"reject"})",
                      R"({"id":"rul_b","type":"expression","position":2,"active":false,
                          "config":{"expression":"list_id != ''"},"action":"drop"})",
                      // An operator the table lacks and a missing value each give empty text.
                      R"({"id":"rul_d","position":4,"config":{"field":"to","operator":"near"},
                          "action":"bounce"})",
                  }));

  CommandResult r = runCommand({"filters", "show", "example.com"});

  EXPECT_EQ(r.err, "");
  // Each column but the last is as wide as its longest cell plus three spaces, so a longer
  // destination moves the STATE column in all the rows. The rule rul_d has no "active" and reads
  // as off, and its unknown action "bounce" is shown as received. Operators get a wording of their
  // own: "matches" becomes "matches pattern" and "ends_with" becomes "ends with".
  EXPECT_EQ(r.out,
            "POSITION   WHEN                                 THEN                              "
            "             STATE             ID\n"
            "1          subject matches pattern ^inv[0-9]+   forward to a@x.example, "
            "https://h.example/in   on                rul_a\n"
            "3          from ends with @spam.example         reject                            "
            "             off (over plan)   rul_c\n"
            "2          list_id != ''                        drop                              "
            "             off               rul_b\n"
            "4          to                                   bounce                            "
            "             off               rul_d\n");
  ASSERT_EQ(server.requests().size(), 1u);
  expectListed(server.requests()[0]);
}

TEST_F(Filters, ShowWithoutRulesSaysHowToAddOneAndJSONPrintsTheItems) {
  struct Case {
    std::vector<std::string> items;
    std::vector<std::string> flags;
    std::string out;
  };
  // The hint repeats the domain with its capital letter, as typed. In JSON the items are printed
  // as received: "position" stays before "id", and an item with nothing but an id is no error.
  const Case cases[] = {
      {{}, {}, "No rules. Add one with: ondrix filters new Example.com --help\n"},
      {{}, {"-o", "json"}, "[]\n"},
      {{R"({"position":2, "id":"b"})", R"({"id":"a"})"},
       {"-o", "json"},
       "[\n  {\n    \"position\": 2,\n    \"id\": \"b\"\n  },\n  {\n    \"id\": \"a\"\n  }\n]\n"},
  };
  for (const Case& c : cases) {
    server.on("GET", "/domains/Example.com/rules").reply(200, page(c.items));
    CommandResult r = runCommand(withArgs({"filters", "show", "Example.com"}, c.flags));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Filters, DestroyAsksForTheReferenceAsTypedUnlessYes) {
  scriptList();
  // The reference +02 means position 2, where the rule with the id "3" stands.
  server.on("DELETE", std::string(kRules) + "/3").reply(204, "").repeat();
  struct Case {
    std::vector<std::string> flags;
    std::string input;
    std::string out;
    std::string err;
    bool deleted;
  };
  // The answer must be the reference as typed: "2" is refused although it names the same position
  // as "+02". Spaces around the answer are ignored. The question goes to the error stream, so
  // standard output holds only the result, and with "-o json" it stays empty.
  const Case cases[] = {
      {{"--yes"}, "", "OK: deleted the rule at position 2\n", "", true},
      {{}, " +02 \n", "OK: deleted the rule at position 2\n", "Type +02 to confirm: ", true},
      {{},
       "2\n",
       "",
       "Type +02 to confirm: Error: Nothing changed. Type +02 exactly, or pass --yes.\n",
       false},
      {{"-o", "json", "--yes"}, "", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags) + " " + c.input);
    server.clearRequests();

    CommandResult r =
        runCommand(withArgs({"filters", "destroy", "example.com", "+02"}, c.flags), c.input);

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    std::vector<RecordedRequest> sent = server.requests();
    // The listing is sent even when the answer is refused, because the rule is looked up before
    // the question; only the DELETE depends on the answer.
    ASSERT_EQ(sent.size(), c.deleted ? 2u : 1u);
    expectListed(sent[0]);
    if (c.deleted) {
      EXPECT_EQ(sent[1].method, "DELETE");
      EXPECT_EQ(sent[1].path, std::string(kRules) + "/3");
      EXPECT_EQ(sent[1].body, "");
    }
  }
}

TEST_F(Filters, ARuleThatIsNotThereIsReportedBeforeAnyQuestion) {
  server.on("GET", "/domains/Example.COM/rules").reply(200, page({rule("rul_one", 1)})).repeat();
  // The reference is the fourth word in all three commands; the loop relies on that when it reads
  // args[3].
  const std::vector<std::string> commands[] = {
      {"filters", "edit", "Example.COM", "9", "--on"},
      {"filters", "destroy", "Example.COM", "9"},
      {"filters", "destroy", "Example.COM", "rul_two"},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(::testing::PrintToString(args));
    server.clearRequests();
    // The right answer is already waiting in the input, so a command that asked too early would
    // not hang or be refused. The question itself would then show up in the error text and fail
    // the comparison.
    CommandResult r = runCommand(args, args[3] + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, args[3] == "9" ? "Error: Example.COM has no rule at position 9.\n"
                                    : "Error: Example.COM has no rule with the id rul_two.\n");
    ASSERT_EQ(server.requests().size(), 1u);
  }
}

class FiltersClear : public Filters {
 protected:
  // Three rules, listed for each case of a table.
  void scriptThreeRules() {
    server.on("GET", kRules)
        .reply(200, page({rule("rul_1", 1), rule("rul_2", 2), rule("rul_3", 3)}))
        .repeat();
  }

  // The ids deleted, in order, each with its leading "/".
  std::vector<std::string> deleted() const {
    std::vector<std::string> ids;
    for (const RecordedRequest& request : server.requests()) {
      // The size of kRules counts its closing zero, hence the 1 taken off: 27 - 1 = 26 characters
      // are cut, and "/domains/example.com/rules/rul_1" leaves "/rul_1". A path shorter than that
      // would make substr throw, so this fits only deletions below kRules.
      if (request.method == "DELETE") ids.push_back(request.path.substr(sizeof kRules - 1));
    }
    return ids;
  }
};

TEST_F(FiltersClear, DeletesEveryRuleInListOrderOnceConfirmed) {
  struct Case {
    std::vector<std::string> flags;
    std::string input;
    std::string out;
    std::string err;
    std::vector<std::string> deleted;
  };
  // The confirmation is the name of the domain, compared with its case: "Example.com" deletes
  // nothing. With --yes there is no question, and with "-o json" no OK line.
  const Case cases[] = {
      {{},
       "example.com\n",
       "OK: deleted 3 rules from example.com\n",
       "Type example.com to confirm: ",
       {"/rul_1", "/rul_2", "/rul_3"}},
      {{"--yes", "-o", "json"}, "", "", "", {"/rul_1", "/rul_2", "/rul_3"}},
      {{},
       "Example.com\n",
       "",
       "Type example.com to confirm: Error: Nothing changed. Type example.com exactly, or pass "
       "--yes.\n",
       {}},
  };
  scriptThreeRules();
  for (std::string_view id : {"/rul_1", "/rul_2", "/rul_3"}) {
    // Repeated because two of the cases delete all three rules.
    server.on("DELETE", kRules + std::string(id)).reply(204, "").repeat();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags) + " " + c.input);
    server.clearRequests();
    CommandResult r = runCommand(withArgs({"filters", "clear", "example.com"}, c.flags), c.input);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // Compares the ids as a sequence, so the right rules deleted in another order would fail too.
    EXPECT_EQ(deleted(), c.deleted);
  }
}

TEST_F(FiltersClear, StopsAtTheFirstDeletionThatFails) {
  scriptThreeRules();
  // The first deletion succeeds and the second fails. No reply is scripted for rul_3, which must
  // not be reached.
  server.on("DELETE", std::string(kRules) + "/rul_1").reply(204, "");
  server.on("DELETE", std::string(kRules) + "/rul_2")
      .reply(503, R"({"detail":"We couldn't delete the rule; try again."})");

  CommandResult r = runCommand({"filters", "clear", "example.com", "--yes"});

  EXPECT_EQ(r.status, 1);
  // There is no partial count: the output does not say that one rule was deleted before the
  // failure.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: We couldn't delete the rule; try again.\n");
  // The first stays deleted; the third was never asked for.
  EXPECT_EQ(deleted(), (std::vector<std::string>{"/rul_1", "/rul_2"}));
}

// An empty list is no shortcut around the question and no error either: the command asks, succeeds
// and reports 0 rules.
TEST_F(FiltersClear, AsksAlsoWhenThereIsNothingToDelete) {
  server.on("GET", kRules).reply(200, page({}));

  // The input has no newline at its end, so an answer closed by the end of the input must count
  // like a full line.
  CommandResult r = runCommand({"filters", "clear", "example.com"}, "example.com");

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Type example.com to confirm: ");
  EXPECT_EQ(r.out, "OK: deleted 0 rules from example.com\n");
}

}  // namespace
}  // namespace odx::testing
