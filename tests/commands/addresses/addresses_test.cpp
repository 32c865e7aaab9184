/*
 * Runs the addresses commands against a scripted API server and checks what they print, their exit
 * status and the requests they send. A test scripts the server's answers first, then calls
 * runCommand, then reads server.requests(), so routes must stand before the command runs. Tests
 * that loop over cases and check requests case by case clear the record at the start of each turn,
 * so that the counts belong to one command. The commands that change an existing alias are
 * expected to list the domain's aliases first and then send one PUT or DELETE to the id found. The
 * last test skips the command line and calls aliasPath directly.
 */
#include "commands/addresses/addresses_ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/run_command.h"
#include "testlib/fake_api_server.h"

namespace odx::testing {
namespace {

using nlohmann::json;
using testlib::RecordedRequest;
using Query = std::multimap<std::string, std::string>;

// One page holding all the items.
std::string alias(int id, std::string_view name) {
  // The innermost pairs become one object and the braces around them make an array, so
  // destinations is a list of one object. With one pair of braces fewer it would be a plain
  // object.
  return json{{"id", id},
              {"alias", name},
              {"destinations", {{{"type", "email"}, {"address", "you@example.net"}}}},
              {"enabled", true}}
      .dump();
}

class Addresses : public APICommandTest {
 protected:
  // The query is compared as a whole, so an extra parameter fails the check just as a missing one
  // does. The multimap also keeps a key that was sent twice, which a map would hide.
  static void expectListed(const RecordedRequest& request, std::string_view path,
                           const Query& query) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, path);
    EXPECT_EQ(request.query, query);
  }
};

TEST_F(Addresses, ShowPrintsEveryAliasWithItsStateAndOptions) {
  // The items cover the different states: forwarding, paused with defer, paused with drop, and
  // paused with a handling the table has no words for ("snooze"), which must show as plain
  // "paused". Item 3 has no destinations and leaves that cell blank, while item 1 has no options
  // and shows "-".
  server.on("GET", "/domains/Example.COM/aliases")
      .reply(200, page({
                      R"({"id":1,"alias":"*","enabled":true,"destinations":[
                            {"type":"email","address":"you@example.net"},
                            {"type":"webhook","address":"https://example.com/mail"}]})",
                      R"({"id":2,"alias":"hello","enabled":false,"paused_handling":"defer",
                          "important_only":true,"reply_from_alias":true,
                          "destinations":[{"type":"email","address":"team@example.net"}]})",
                      R"({"id":3,"alias":"orders","enabled":false,"paused_handling":"snooze",
                          "reply_from_alias":true,"destinations":[]})",
                      R"({"id":4,"alias":"sales-*","enabled":false,"paused_handling":"drop",
                          "important_only":true,
                          "destinations":[{"type":"email","address":"you@example.net"}]})",
                  }));

  CommandResult r = runCommand({"addresses", "show", "Example.COM"});

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Columns are padded by characters, not bytes. "paused · discarding email" has 25 characters and
  // gets 3 spaces; "forwarding" has 10 and gets 18, so both reach 28. Counting the two-byte "·" as
  // two would shift the paused rows.
  EXPECT_EQ(r.out,
            "ADDRESS               DESTINATIONS                                STATE              "
            "         OPTIONS\n"
            "*@Example.COM         you@example.net, https://example.com/mail   forwarding         "
            "         -\n"
            "hello@Example.COM     team@example.net                            paused · holding "
            "email      important email only, replies from alias\n"
            "orders@Example.COM                                                paused             "
            "         replies from alias\n"
            "sales-*@Example.COM   you@example.net                             paused · discarding "
            "email   important email only\n");
  ASSERT_EQ(server.requests().size(), 1u);
  // The domain keeps the case it was typed in, both in the path and in the printed addresses.
  expectListed(server.requests()[0], "/domains/Example.COM/aliases", {{"limit", "250"}});
}

TEST_F(Addresses, ShowFindsByNameAndSaysSoWhenNothingMatches) {
  // The space and the slash must be escaped so that "a b/c" stays one path segment; an unescaped
  // slash would address another path. The hint printed below shows the domain as typed.
  server.on("GET", "/domains/a%20b%2Fc/aliases").reply(200, page({})).repeat();
  struct Case {
    std::vector<std::string> flags;
    Query query;
  };
  // An empty --find counts as no search: the query parameter is left out, not sent with an empty
  // value.
  const Case cases[] = {
      {{"--find", "sales team"}, {{"limit", "250"}, {"query", "sales team"}}},
      {{"--find", ""}, {{"limit", "250"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    // Without this, the size check below would also count the requests of earlier cases.
    server.clearRequests();
    CommandResult r = runCommand(withArgs({"addresses", "show", "a b/c"}, c.flags));

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "No aliases. Create one with: ondrix addresses new hello@a b/c <destination>\n");
    // ASSERT, not EXPECT, because the next line indexes the first request. A failure here ends the
    // whole test, including the cases still to come.
    ASSERT_EQ(server.requests().size(), 1u);
    expectListed(server.requests()[0], "/domains/a%20b%2Fc/aliases", c.query);
  }
}

TEST_F(Addresses, ShowInJSONPrintsTheItemsAsOneArray) {
  struct Case {
    std::vector<std::string> items;
    std::string out;
  };
  // An empty listing gives "[]" and not the hint for people, so the output stays valid JSON. Items
  // keep the service's order ("b" before "a") and their own key order ("id" before "alias"); just
  // the whitespace changes, as the second item's extra space shows.
  const Case cases[] = {
      {{}, "[]\n"},
      {{R"({"id":1,"alias":"b"})", R"({"id":2, "alias":"a"})"},
       "[\n  {\n    \"id\": 1,\n    \"alias\": \"b\"\n  },\n"
       "  {\n    \"id\": 2,\n    \"alias\": \"a\"\n  }\n]\n"},
  };
  for (const Case& c : cases) {
    server.on("GET", kAliases).reply(200, page(c.items));
    CommandResult r = runCommand({"addresses", "show", "example.com", "-o", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Addresses, ShowPrintsNothingWhenAnItemDoesNotDecode) {
  // The first item is valid and the second has a string for its id. The empty output checked below
  // shows that no row is written until the whole listing has decoded.
  server.on("GET", kAliases).reply(200, page({alias(1, "a"), R"({"id":"2","alias":"b"})"}));

  CommandResult r = runCommand({"addresses", "show", "example.com"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: failed to parse response: "));
}

TEST_F(Addresses, NewPostsTheAliasAndPrintsTheDestinationsAsTyped) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
    json body;
    std::string out;
  };
  const Case cases[] = {
      {{"hello@example.com", "you@example.net"},
       kAliases,
       {{"alias", "hello"},
        {"destinations", {{{"type", "email"}, {"address", "you@example.net"}}}}},
       "OK: hello@example.com forwards to you@example.net\n"},
      {{"*@example.com", "https://example.com/mail", "http://example.com/in", "HTTPS://x.example",
        "ftp://x.example", "", "--important-only"},
       kAliases,
       {{"alias", "*"},
        {"important_only", true},
        {"destinations",
         {{{"type", "webhook"}, {"address", "https://example.com/mail"}},
          {{"type", "webhook"}, {"address", "http://example.com/in"}},
          {{"type", "email"}, {"address", "HTTPS://x.example"}},
          {{"type", "email"}, {"address", "ftp://x.example"}},
          {{"type", "email"}, {"address", ""}}}}},
       "OK: *@example.com forwards to https://example.com/mail, http://example.com/in, "
       "HTTPS://x.example, ftp://x.example, \n"},
      {{"a@b@Ex ample.com", "you@example.net"},
       "/domains/Ex%20ample.com/aliases",
       {{"alias", "a@b"}, {"destinations", {{{"type", "email"}, {"address", "you@example.net"}}}}},
       "OK: a@b@Ex ample.com forwards to you@example.net\n"},
  };
  // The answer lists other destinations; the OK line shows those typed.
  server.on("POST", kAliases).reply(201, alias(9, "x")).repeat();
  // One answer is enough here, since a single case posts to this domain.
  server.on("POST", "/domains/Ex%20ample.com/aliases").reply(201, alias(9, "x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    server.clearRequests();
    CommandResult r = runCommand(withArgs({"addresses", "new"}, c.args));

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "POST");
    EXPECT_EQ(server.requests()[0].path, c.path);
    EXPECT_EQ(server.requests()[0].rawQuery, "");
    // Parsed JSON is compared, so key order doesn't matter but an extra field does: the first case
    // also proves that important_only is left out when its flag isn't given.
    EXPECT_EQ(server.requests()[0].json(), c.body);
  }
}

TEST_F(Addresses, NewInJSONPrintsTheAnswerAndNoOKLine) {
  server.on("POST", kAliases).reply(201, R"({"id":9,"alias":"hello","enabled":true})");

  CommandResult r =
      runCommand({"addresses", "new", "hello@example.com", "you@example.net", "-o", "json"});

  EXPECT_EQ(r.status, 0) << r.err;
  // The service's answer is printed with its key order kept. An OK line here would make the output
  // unreadable to a JSON parser.
  EXPECT_EQ(r.out, "{\n  \"id\": 9,\n  \"alias\": \"hello\",\n  \"enabled\": true\n}\n");
}

TEST_F(Addresses, NewReportsTheServiceProblem) {
  // The problem's detail becomes the error line, and its field error follows on a line of its own,
  // indented by two spaces as "field: detail".
  server.on("POST", kAliases)
      .reply(403, R"({"status":403,"code":"plan_limit","detail":"Your plan allows 5 aliases.",
                      "errors":[{"field":"alias","detail":"one too many"}]})");

  CommandResult r = runCommand({"addresses", "new", "hello@example.com", "you@example.net"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Your plan allows 5 aliases.\n  alias: one too many\n");
}

TEST_F(Addresses, AnIncompleteAddressFailsBeforeAnyRequest) {
  // ADDRESS is a placeholder at index 2, replaced by each address in the inner loop. destroy runs
  // without --yes, so the exact error text also shows that the address is checked before any
  // confirmation is asked.
  const std::vector<std::string> commands[] = {
      {"addresses", "new", "ADDRESS", "you@example.net"},
      {"addresses", "edit", "ADDRESS", "--to", "you@example.net"},
      {"addresses", "pause", "ADDRESS"},
      {"addresses", "resume", "ADDRESS"},
      {"addresses", "destroy", "ADDRESS"},
  };
  // The second text is how the error quotes the first. It is a raw string, so in the last pair the
  // typed quotes and the real tab must come out as visible backslash escapes.
  const std::pair<std::string, std::string> addresses[] = {
      {"hello@", R"("hello@")"},
      {"@example.com", R"("@example.com")"},
      {"hello", R"("hello")"},
      {"", R"("")"},
      {"say \"hi\"\t", R"("say \"hi\"\t")"},
  };
  for (const std::vector<std::string>& command : commands) {
    for (const auto& [address, quoted] : addresses) {
      std::vector<std::string> args = command;
      args[2] = address;
      SCOPED_TRACE(::testing::PrintToString(args));

      CommandResult r = runCommand(args);

      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: Write the address in full, such as hello@example.com, not " +
                           quoted + ".\n");
    }
  }
  // Checked once after both loops: the record is never cleared, so it covers all 25 combinations
  // of command and address.
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());
}

TEST_F(Addresses, NewReportsAMissingKeyBeforeAnIncompleteAddress) {
  environment.unset("ODX_API_KEY");

  // Both faults are present, no key and no "@" in the address, and the missing key is the one
  // reported.
  CommandResult r = runCommand({"addresses", "new", "hello", "you@example.net"});

  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::HasSubstr("No API key"));
}

TEST_F(Addresses, ChecksThatNeedNoRequestComeBeforeTheKey) {
  environment.unset("ODX_API_KEY");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // These mistakes can be seen from the arguments alone, so they are reported even without a key.
  // Modes match case exactly, which is why "Hold" is refused, and a mode given as empty is an
  // error and does not fall back to the default.
  const Case cases[] = {
      {{"addresses", "edit", "hello@example.com"},
       "Error: Nothing to change. Pass a flag, such as --to; see ondrix addresses edit --help.\n"},
      {{"addresses", "pause", "hello@example.com", "--mode", "Hold"},
       "Error: The pause mode is return, hold or discard, not \"Hold\".\n"},
      {{"addresses", "pause", "hello@example.com", "--mode", ""},
       "Error: The pause mode is return, hold or discard, not \"\".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandResult r = runCommand(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());
}

TEST_F(Addresses, ChangesFindTheAliasThenPutOnlyWhatWasAsked) {
  struct Case {
    std::vector<std::string> args;
    json body;
    std::string out;
  };
  const Case cases[] = {
      {{"edit", "hello@example.com", "--to", "you@example.net", "--to", "https://example.com/a,b"},
       {{"destinations",
         {{{"type", "email"}, {"address", "you@example.net"}},
          {{"type", "webhook"}, {"address", "https://example.com/a,b"}}}}},
       "OK: saved hello@example.com\n"},
      {{"edit", "hello@example.com", "--important-only=false"},
       {{"important_only", false}},
       "OK: saved hello@example.com\n"},
      {{"edit", "hello@example.com", "--reply-from-alias", "--important-only", "--to", "x"},
       {{"reply_from_alias", true},
        {"important_only", true},
        {"destinations", {{{"type", "email"}, {"address", "x"}}}}},
       "OK: saved hello@example.com\n"},
      {{"pause", "hello@example.com"},
       {{"enabled", false}, {"paused_handling", "bounce"}},
       "OK: paused hello@example.com. We return email sent to it.\n"},
      {{"pause", "hello@example.com", "--mode", "hold"},
       {{"enabled", false}, {"paused_handling", "defer"}},
       "OK: paused hello@example.com. Senders' mail servers keep their email and try again "
       "later.\n"},
      {{"pause", "hello@example.com", "--mode", "discard"},
       {{"enabled", false}, {"paused_handling", "drop"}},
       "OK: paused hello@example.com. We discard email sent to it.\n"},
      // The alias is listed as enabled: resume still sends the change.
      {{"resume", "hello@example.com"},
       {{"enabled", true}},
       "OK: hello@example.com forwards again.\n"},
  };
  scriptHello({"PUT"});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    server.clearRequests();
    CommandResult r = runCommand(withArgs({"addresses"}, c.args));

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    std::vector<RecordedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), 2u);
    // The part before the "@" is sent as the search, which narrows the listing. The id 42 in the
    // PUT path then comes from that listing.
    expectListed(sent[0], kAliases, {{"limit", "250"}, {"query", "hello"}});
    EXPECT_EQ(sent[1].method, "PUT");
    EXPECT_EQ(sent[1].path, "/domains/example.com/aliases/42");
    // The whole body is compared, so a command that also sent back settings nobody asked to change
    // would fail.
    EXPECT_EQ(sent[1].json(), c.body);
  }
}

TEST_F(Addresses, AnAddressHoldingPercentOrBracesIsPrintedAsTyped) {
  // The name holds both printf and std::format placeholders, so a message that used the address as
  // its format string would come out garbled or fail.
  const std::string address = "100%{}%s@example.com";
  server.on("GET", kAliases).reply(200, page({alias(7, "100%{}%s")})).repeat();
  server.on("PUT", std::string(kAliases) + "/7").reply(200, "{}").repeat();
  // Answered once, which suffices because destroy is the last case; the listing and the PUT serve
  // several cases and repeat.
  server.on("DELETE", std::string(kAliases) + "/7").reply(204, "");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"new", address, "you@example.net"}, "OK: " + address + " forwards to you@example.net\n"},
      {{"edit", address, "--to", "you@example.net"}, "OK: saved " + address + "\n"},
      {{"pause", address}, "OK: paused " + address + ". We return email sent to it.\n"},
      {{"resume", address}, "OK: " + address + " forwards again.\n"},
      {{"destroy", address, "--yes"}, "OK: deleted " + address + "\n"},
  };
  server.on("POST", kAliases).reply(201, "{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    server.clearRequests();
    CommandResult r = runCommand(withArgs({"addresses"}, c.args));

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    ASSERT_FALSE(server.requests().empty());
    // new posts without listing first, so it has no search to check. For the others "%" becomes
    // %25, "{" %7B and "}" %7D, turning "100%{}%s" into "100%25%7B%7D%25s".
    if (c.args[0] != "new") {
      EXPECT_EQ(server.requests()[0].rawQuery, "limit=250&query=100%25%7B%7D%25s");
    }
  }
}

TEST_F(Addresses, ChangesInJSONPrintTheAnswerToThePutAndDestroyPrintsNothing) {
  scriptHello({"PUT", "DELETE"});
  // The answer says "enabled": false even for resume, so the test shows that the output is the
  // service's reply and not the change that was requested.
  const std::string answer = "{\n  \"id\": 42,\n  \"alias\": \"hello\",\n  \"enabled\": false\n}\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string lastMethod;
  };
  const Case cases[] = {
      {{"edit", "hello@example.com", "--to", "you@example.net"}, answer, "PUT"},
      {{"pause", "hello@example.com"}, answer, "PUT"},
      {{"resume", "hello@example.com"}, answer, "PUT"},
      {{"destroy", "hello@example.com", "--yes"}, "", "DELETE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    server.clearRequests();
    // The output flag stands before the subcommand here, so this also checks that it is accepted
    // in that place.
    CommandResult r = runCommand(withArgs({"addresses", "--output", "json"}, c.args));

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].method, c.lastMethod);
  }
}

TEST_F(Addresses, AChangeToAnAliasTheDomainLacksSendsNothing) {
  // A search for "hello" can bring back "hello-world". The commands must compare the full name
  // themselves, or they would change the wrong alias.
  server.on("GET", kAliases).reply(200, page({alias(1, "hello-world")})).repeat();
  const std::vector<std::string> commands[] = {
      {"addresses", "edit", "hello@example.com", "--to", "x"},
      {"addresses", "pause", "hello@example.com"},
      {"addresses", "resume", "hello@example.com"},
      {"addresses", "destroy", "hello@example.com"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[1]);
    server.clearRequests();

    // The input would satisfy the confirmation. If destroy did ask, the prompt would appear in the
    // error text and a DELETE would be recorded as well.
    CommandResult r = runCommand(args, "hello@example.com\n");

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // No confirmation is asked for an alias that isn't there.
    EXPECT_EQ(r.err, "Error: hello@example.com isn't an alias on example.com.\n");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
  }
}

TEST_F(Addresses, DestroyAsksForTheAddressUnlessYes) {
  scriptHello({"DELETE"});
  struct Case {
    std::vector<std::string> flags;
    std::string input;
    int status;
    std::string out;
    std::string err;
    bool deleted;
  };
  // Spaces around the typed address are ignored, but its case must match, although the lookup
  // itself folds case. Empty input, as from a closed stdin, counts as a refusal. The prompt goes
  // to the error stream, so standard output holds just the result.
  const Case cases[] = {
      {{"--yes"}, "", 0, "OK: deleted hello@example.com\n", "", true},
      {{},
       "  hello@example.com\n",
       0,
       "OK: deleted hello@example.com\n",
       "Type hello@example.com to confirm: ",
       true},
      {{},
       "HELLO@example.com\n",
       1,
       "",
       "Type hello@example.com to confirm: Error: Nothing changed. Type hello@example.com "
       "exactly, or pass --yes.\n",
       false},
      {{},
       "",
       1,
       "",
       "Type hello@example.com to confirm: Error: Nothing changed. Type hello@example.com "
       "exactly, or pass --yes.\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags) + " " + c.input);
    server.clearRequests();
    CommandResult r =
        runCommand(withArgs({"addresses", "destroy", "hello@example.com"}, c.flags), c.input);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    std::vector<RecordedRequest> sent = server.requests();
    // A refused deletion still leaves one request, because the alias is looked up before the
    // confirmation is asked.
    ASSERT_EQ(sent.size(), c.deleted ? 2u : 1u);
    expectListed(sent[0], kAliases, {{"limit", "250"}, {"query", "hello"}});
    if (c.deleted) {
      EXPECT_EQ(sent[1].method, "DELETE");
      EXPECT_EQ(sent[1].path, "/domains/example.com/aliases/42");
      EXPECT_EQ(sent[1].body, "");
    }
  }
}

// aliasPath against a listing, apart from any command.
class AliasPath : public Addresses {
 protected:
  // Opens a session with a fixed key and the fixture's environment. A failure to open comes back
  // in the same Result as a failed lookup, so the test can print either one.
  Result<std::string> find(std::string_view address) {
    auto session = httpapi::Session::Open("odx_test_key", environment);
    if (!session) return std::unexpected(session.error());
    return commands::aliasPath(*session, address);
  }
};

TEST_F(AliasPath, TheFirstNameEqualUnderCaseFoldingWins) {
  // "helloo" comes first but is merely similar. Both "Hello" and "hello" equal "HELLO" once case
  // is folded, and id 5 wins because it is listed earlier, although 4 is the lower id.
  server.on("GET", "/domains/Example.com/aliases")
      .reply(200, page({alias(3, "helloo"), alias(5, "Hello"), alias(4, "hello")}));

  Result<std::string> path = find("HELLO@Example.com");

  ASSERT_TRUE(path.has_value()) << path.error().text();
  // The domain in the path keeps the case given in the address; folding applies to the alias name.
  EXPECT_EQ(*path, "/domains/Example.com/aliases/5");
}

}  // namespace
}  // namespace odx::testing
