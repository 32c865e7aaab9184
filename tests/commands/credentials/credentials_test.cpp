/*
 * Runs the credentials subcommands show, new, edit and revoke against a scripted server, then
 * compares standard output, standard error, the exit status and the recorded requests with exact
 * values. Generated passwords differ from run to run, so tests read them from the request body and
 * build the expected output around them. Table tests that count or index requests clear the record
 * before each run, because one server serves the whole test. The last fixture skips the commands
 * and calls the date conversion directly under several time zones.
 */
#include "commands/credentials/credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/run_command.h"
#include "testlib/fake_api_server.h"
#include "testlib/pseudo_terminal.h"

namespace odx::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using testlib::RecordedRequest;

// Used both to script answers and to check the recorded path, which carries neither the query nor
// the version prefix. Where a literal is appended it is wrapped in std::string first, as two char
// pointers can't be added.
constexpr char kCredentials[] = "/domains/example.com/credentials";
// Letters and digits without l, I, O, 0 and 1, which are easily mistaken for each other. A
// generated password holding one of those fails fromAlphabet().
constexpr std::string_view kAlphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// A bare JSON member without braces, so that it can be spliced in after another member, as in the
// answers to new, or wrapped alone, as patched() does.
const std::string kSettings =
    R"("smtp_settings":{"host":"smtp.example.net","port":587,"security":"starttls","login":"orders@example.com"})";
// What the commands print in text mode for kSettings, so the two must change together: the login
// becomes Username, and port and security share one line.
const std::string kSettingsLines =
    "Server          smtp.example.net\n"
    "Port            587, STARTTLS\n"
    "Username        orders@example.com\n";

// One item of the credential list, as compact JSON. The tests that use it look a credential up by
// username and expect its id in the path of the next request.
std::string credential(int id, std::string_view username) {
  return json{{"id", id}, {"username", username}, {"sends_as", {std::string(username) + "@x"}}}
      .dump();
}

// The length must be exactly 24. The search returns npos when no character falls outside the
// alphabet, and the length check keeps an empty string from passing that way.
bool fromAlphabet(std::string_view password) {
  return password.size() == 24 && password.find_first_not_of(kAlphabet) == std::string_view::npos;
}

class Credentials : public APICommandTest {
 protected:
  // "Orders" (id 7) and "orders" (id 8): user names that differ only in case, listed for
  // each case of a table.
  void scriptTwoOrders() {
    // "Orders" comes first in the list, so a lookup that ignored case would pick id 7 for
    // "orders", and the tests that expect /8 would fail.
    server.on("GET", kCredentials)
        .reply(200, page({credential(7, "Orders"), credential(8, "orders")}))
        .repeat();
  }

  // What a PATCH of a credential answers.
  static std::string patched() { return "{" + kSettings + "}"; }
};

// The domain is typed in mixed case to show that it goes into the path unchanged and that
// addresses are shortened only when their domain matches it exactly.
TEST_F(Credentials, ShowListsEachCredentialWithItsAddressesAndDates) {
  server.on("GET", "/domains/Example.COM/credentials")
      .reply(200, page({
                      R"({"id":1,"username":"orders","created_at":"2026-01-05T09:00:00Z",
                          "sent_this_month":1200,"expires_at":"2026-12-31T22:59:59Z",
                          "sends_as":["orders@Example.COM","help@Example.COM","a@Example.COM",
                                      "b@Example.COM","c@Example.COM"]})",
                      R"({"id":2,"username":"news","created_at":"2026-02-01T23:30:00-05:00",
                          "sends_as":["news@Example.COM","x@other.example",
                                      "y@example.com"]})",
                      R"({"id":3,"username":"old","created_at":"","sends_as":[]})",
                  }));

  CommandResult r = runCommand({"credentials", "show", "Example.COM"});

  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "USERNAME   SENDS AS                               EXPIRES      CREATED      SENT THIS "
            "MONTH\n"
            "orders     orders, help, a and 2 more             2026-12-31   2026-01-05   1200\n"
            "news       news, x@other.example, y@example.com   never        2026-02-02   0\n"
            "old                                               never        -            0\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].rawQuery, "limit=250");
}

TEST_F(Credentials, ShowWithoutCredentialsSaysHowToCreateOne) {
  // The space must be escaped as %20 in the path, while the hint below prints the domain as it was
  // typed.
  server.on("GET", "/domains/a%20b/credentials").reply(200, page({})).repeat();
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  // With no items, text mode gives a hint, but JSON mode must still print a valid empty array for
  // programs that parse it.
  const Case cases[] = {
      {{}, "No SMTP credentials. Create one with: ondrix credentials new a b <username>\n"},
      {{"-o", "json"}, "[]\n"},
  };
  for (const Case& c : cases) {
    CommandResult r = runCommand(withArgs({"credentials", "show", "a b"}, c.flags));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(Credentials, ShowInJSONPrintsTheItemsAsTheyCame) {
  server.on("GET", kCredentials).reply(200, page({R"({"username":"b<","id":2})"}));

  CommandResult r = runCommand({"credentials", "show", "example.com", "-o", "json"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[\n  {\n    \"username\": \"b\\u003c\",\n    \"id\": 2\n  }\n]\n");
}

TEST_F(Credentials, NewSendsTheAddressesOnTheDomainAndAGeneratedPassword) {
  struct Case {
    std::vector<std::string> flags;
    json sendsAs;
    json expiresAt;  // null: not sent
  };
  const Case cases[] = {
      {{}, {"orders@example.com"}, nullptr},
      {{"--sends-as", "help", "--sends-as", "Sales@Other.example", "--sends-as", "a,b"},
       {"help@example.com", "Sales@Other.example", "a,b@example.com"},
       nullptr},
      {{"--expires", "2026-12-31"}, {"orders@example.com"}, "2026-12-31T23:59:59Z"},
  };
  server.on("POST", kCredentials)
      .reply(201, R"({"credential":{"id":5},)" + kSettings + "}")
      .repeat();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    server.clearRequests();

    CommandResult r =
        runCommand(withArgs({"credentials", "new", "example.com", "orders"}, c.flags));

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(server.requests().size(), 1u);
    json body = server.requests()[0].json();
    std::string password = body.value("password", "");
    EXPECT_TRUE(fromAlphabet(password)) << password;
    // The password is copied from the request because it can't be predicted. The whole body is
    // compared, so an unexpected field fails the test, even an expires_at sent as null.
    json want = {{"username", "orders"}, {"sends_as", c.sendsAs}, {"password", password}};
    if (!c.expiresAt.is_null()) want["expires_at"] = c.expiresAt;
    EXPECT_EQ(body, want);
    // The password printed must be the very one that was sent, since the user has no other way to
    // learn it.
    EXPECT_EQ(r.out, "OK: created orders@example.com\nPassword: " + password +
                         "\nStore it now: it won't appear again.\n" + kSettingsLines);
  }
}

TEST_F(Credentials, NewInJSONPrintsTheAnswerSortedWithTheGeneratedPassword) {
  // A "password" in the answer is replaced by the one generated.
  server.on("POST", kCredentials)
      .reply(201, R"({"smtp_settings":null,"password":"old","credential":{"username":"orders",
                      "id":5,"note":"a<b"}})");

  CommandResult r = runCommand({"credentials", "new", "example.com", "orders", "-o", "json"});

  EXPECT_EQ(r.status, 0) << r.err;
  // at(0) throws if nothing was sent, so the test fails cleanly instead of reading past the end of
  // an empty list.
  std::string password = server.requests().at(0).json().value("password", "");
  // Keys are sorted at both levels: id, note, username inside, and credential, password,
  // smtp_settings outside. The generated password thus lands between two members of the answer.
  EXPECT_EQ(r.out,
            "{\n  \"credential\": {\n    \"id\": 5,\n    \"note\": \"a\\u003cb\",\n"
            "    \"username\": \"orders\"\n  },\n  \"password\": \"" +
                password + "\",\n  \"smtp_settings\": null\n}\n");
}

// Numbers reach the output as the service wrote them, at every level; a null answer stays null,
// unless a generated password must be shown.
TEST_F(Credentials, InJSONNumbersKeepTheirFormAndNullStaysNull) {
  struct Case {
    std::vector<std::string> args;
    std::string answer;
    std::string out;  // "@" stands for the generated password
  };
  // Reading these numbers into a double and writing them back would turn 1E2 into 100 and lose
  // digits of the 30-digit one. For null, only the third case has a generated password to show, so
  // only there does the answer become an object; blanks around null are dropped.
  const Case cases[] = {
      {{"new", "example.com", "orders", "--password-stdin"},
       R"({"smtp_settings":{"port":5.87e2},"credential":{"id":1E2,"sent":-0,"big":123456789012345678901234567890}})",
       "{\n  \"credential\": {\n    \"big\": 123456789012345678901234567890,\n    \"id\": 1E2,\n"
       "    \"sent\": -0\n  },\n  \"smtp_settings\": {\n    \"port\": 5.87e2\n  }\n}\n"},
      {{"new", "example.com", "orders", "--password-stdin"}, " null ", "null\n"},
      {{"new", "example.com", "orders"}, "null", "{\n  \"password\": \"@\"\n}\n"},
      {{"edit", "example.com", "orders", "--expires", "never"}, "null", "null\n"},
  };
  server.on("GET", kCredentials).reply(200, page({credential(7, "orders")})).repeat();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // new posts to the collection, whereas edit first finds "orders" in the list scripted above
    // and then patches id 7.
    server
        .on(c.args[0] == "new" ? "POST" : "PATCH",
            c.args[0] == "new" ? kCredentials : std::string(kCredentials) + "/7")
        .reply(200, c.answer);
    server.clearRequests();

    CommandResult r = runCommand(withArgs(withArgs({"credentials"}, c.args), {"-o", "json"}),
                                 "a pass phrase of mine\n");

    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = c.out;
    // Only the third case holds an "@". The last request is the one that carried the password;
    // were it missing there, the empty replacement would make the comparison fail.
    if (size_t at = out.find('@'); at != std::string::npos) {
      out.replace(at, 1, server.requests().back().json().value("password", ""));
    }
    EXPECT_EQ(r.out, out);
  }
  server.verify();
}

// An array is valid JSON but has no place for the password member, so the command fails with
// status 1 and leaves standard output empty rather than printing half a result.
TEST_F(Credentials, NewInJSONFailsOnAnAnswerThatIsNotAnObject) {
  server.on("POST", kCredentials).reply(201, R"([{"id":5}])");

  CommandResult r = runCommand({"credentials", "new", "example.com", "orders", "-o", "json"});

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: failed to parse response: json: cannot unmarshal array into value of type "
            "object\n");
}

TEST_F(Credentials, APipedPasswordIsSentButNeverPrinted) {
  const std::string secret = "my own pass phrase, 24 ch";
  server.on("POST", kCredentials)
      .reply(201, R"({"credential":{"id":5},)" + kSettings + "}")
      .repeat();
  struct Case {
    std::vector<std::string> flags;
    std::string out;
  };
  // Neither form of output may hold a password the user supplied: text mode has no Password or
  // "Store it now" line, and the JSON object has no password member.
  const Case cases[] = {
      {{}, "OK: created orders@example.com\n" + kSettingsLines},
      {{"-o", "json"},
       "{\n  \"credential\": {\n    \"id\": 5\n  },\n  \"smtp_settings\": {\n    \"host\": "
       "\"smtp.example.net\",\n    \"login\": \"orders@example.com\",\n    \"port\": 587,\n"
       "    \"security\": \"starttls\"\n  }\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    server.clearRequests();

    // Only the first line counts, and its "\r\n" ending is removed whole. A "\r" left behind would
    // become part of the password and make it unusable, while the spaces inside must survive.
    CommandResult r = runCommand(
        withArgs({"credentials", "new", "example.com", "orders", "--password-stdin"}, c.flags),
        secret + "\r\nsecond line\n");

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].json()["password"], secret);
  }
}

// The byte 0xFF never occurs in UTF-8. The letter after \xFF in the literal must not be a hex
// digit, or C++ would read it as part of the escape.
TEST_F(Credentials, APipedPasswordThatIsNotUTF8IsRefusedWithoutQuotingIt) {
  // Bytes that aren't UTF-8 can't travel in JSON; no message quotes them, and nothing is sent.
  CommandResult invalid =
      runCommand({"credentials", "new", "example.com", "orders", "--password-stdin"},
                 "pass\xFFword-long-one\n");
  EXPECT_EQ(invalid.status, 1);
  EXPECT_EQ(invalid.err,
            "Error: The password on standard input isn't UTF-8 text. Save it as UTF-8, then pipe "
            "it in again.\n");
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());
}

TEST_F(Credentials, APasswordTypedAtTheTerminalIsNotEchoed) {
  server.on("POST", kCredentials).reply(201, R"({"credential":{"id":5},)" + kSettings + "}");
  testlib::PseudoTerminal pty;
  // A decoy: with a terminal attached, the password must come from there, and the check of the
  // request body fails if this line is used instead.
  Streams streams("not this\n");
  commands::World atTerminal = world(streams);
  atTerminal.io.terminalFd = pty.terminal();

  int status = pty.readWhileTyping(
      [&atTerminal] {
        return commands::Run({"credentials", "new", "example.com", "orders", "--password-stdin"},
                             atTerminal);
      },
      "typed secret of 20 ch\n");

  EXPECT_EQ(status, 0) << streams.err.str();
  EXPECT_EQ(streams.err.str(), "\n");  // the line break the unechoed Enter didn't give
  EXPECT_EQ(streams.out.str(), "OK: created orders@example.com\n" + kSettingsLines);
  // Echo has to be on again once the command returns, or the user's shell would go on hiding what
  // is typed.
  EXPECT_TRUE(pty.localFlags() & ECHO);
  EXPECT_EQ(pty.shownBefore('z'), "");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].json()["password"], "typed secret of 20 ch");
}

TEST_F(Credentials, ABadDateFailsBeforeThePasswordIsReadOrAnythingSent) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // 2026-02-30 has the right shape but is no real day, and "Never" is refused because only the
  // lower-case word is accepted. An empty --expires counts as not given, so edit reports nothing
  // to change. Even edit stops before fetching the list.
  const Case cases[] = {
      {{"new", "example.com", "orders", "--password-stdin", "--expires", "2026-02-30"},
       "Error: Write the date as YYYY-MM-DD, such as 2026-12-31, not \"2026-02-30\".\n"},
      {{"edit", "example.com", "orders", "--expires", "Never", "--new-password"},
       "Error: Write the date as YYYY-MM-DD, such as 2026-12-31, not \"Never\".\n"},
      {{"edit", "example.com", "orders"},
       "Error: Nothing to change. Pass a flag, such as --expires; see ondrix credentials edit "
       "--help.\n"},
      {{"edit", "example.com", "orders", "--expires", ""},
       "Error: Nothing to change. Pass a flag, such as --expires; see ondrix credentials edit "
       "--help.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandResult r = runCommand(withArgs({"credentials"}, c.args), "a password of twenty\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_THAT(server.requests(), ::testing::IsEmpty());
}

TEST_F(Credentials, EditFindsTheCredentialByItsExactNameAndPatchesOnlyWhatChanges) {
  struct Case {
    std::vector<std::string> flags;
    std::string username;
    std::string path;
    json body;
  };
  // The bare name "orders" is completed with the domain, as in new. "never" is sent as an explicit
  // null, because leaving expires_at out would mean that it doesn't change.
  const Case cases[] = {
      {{"--sends-as", "orders", "--sends-as", "help@elsewhere.example"},
       "orders",
       "/8",
       {{"sends_as", {"orders@example.com", "help@elsewhere.example"}}}},
      {{"--expires", "never"}, "Orders", "/7", {{"expires_at", nullptr}}},
      {{"--expires", "2027-01-31"}, "orders", "/8", {{"expires_at", "2027-01-31T23:59:59Z"}}},
  };
  scriptTwoOrders();
  // One case edits "Orders", so id 7 needs a single answer, while two cases edit "orders" and need
  // a repeated one for id 8.
  server.on("PATCH", std::string(kCredentials) + "/7").reply(200, patched());
  server.on("PATCH", std::string(kCredentials) + "/8").reply(200, patched()).repeat();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    server.clearRequests();

    CommandResult r =
        runCommand(withArgs({"credentials", "edit", "example.com", c.username}, c.flags));

    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "OK: saved " + c.username + "@example.com\n" + kSettingsLines);
    std::vector<RecordedRequest> sent = server.requests();
    // The order matters, as the id in the PATCH path comes from the list. Comparing the full body
    // shows that fields without a flag are not sent.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_EQ(sent[0].rawQuery, "limit=250");
    EXPECT_EQ(sent[1].method, "PATCH");
    EXPECT_EQ(sent[1].path, kCredentials + c.path);
    EXPECT_EQ(sent[1].json(), c.body);
  }
}

TEST_F(Credentials, EditWithANewPasswordShowsItOnceInEitherMode) {
  scriptTwoOrders();
  // Two answers are queued, one for each of the two runs below.
  server.on("PATCH", std::string(kCredentials) + "/8").reply(200, patched()).reply(200, patched());
  CommandResult text =
      runCommand({"credentials", "edit", "example.com", "orders", "--new-password"});
  EXPECT_EQ(text.status, 0) << text.err;
  // Request 0 is the list, so the password is in request 1.
  std::string password = server.requests().at(1).json().value("password", "");
  EXPECT_TRUE(fromAlphabet(password)) << password;
  EXPECT_EQ(server.requests()[1].json(), json({{"password", password}}));
  EXPECT_EQ(text.out, "OK: saved orders@example.com\nPassword: " + password +
                          "\nStore it now: it won't appear again.\n" + kSettingsLines);

  server.clearRequests();
  CommandResult asJSON = runCommand(
      {"credentials", "edit", "example.com", "orders", "--new-password", "--output", "json"});
  EXPECT_EQ(asJSON.status, 0) << asJSON.err;
  // The second run generates a password of its own, so it has to be read again.
  password = server.requests().at(1).json().value("password", "");
  // The comma at the end shows that another member follows: password sorts before smtp_settings.
  EXPECT_THAT(asJSON.out, HasSubstr("\n  \"password\": \"" + password + "\",\n"));
  EXPECT_THAT(asJSON.out, Not(HasSubstr("OK:")));
}

// By the time the answer is parsed the credential exists, so the password must be printed before
// the settings can fail; otherwise it would be lost.
TEST_F(Credentials, AMalformedSMTPSettingsFailsAfterTheOKLineAndThePassword) {
  struct Case {
    std::string answer;
    int status;
    std::string err;
  };
  // A port written as a string and settings that are no object are errors naming the field. Null
  // or absent settings are none: the command succeeds and just leaves out the settings lines.
  const Case cases[] = {
      {R"({"smtp_settings":{"host":"smtp.example.net","port":"587"}})", 1,
       "Error: failed to parse response: json: cannot unmarshal string into field "
       "SMTPSettings.port of type integer\n"},
      {R"({"smtp_settings":"smtp.example.net"})", 1,
       "Error: failed to parse response: json: cannot unmarshal string into field "
       "SMTPSettingsEnvelope.smtp_settings of type SMTPSettings\n"},
      {R"({"smtp_settings":null})", 0, ""},
      {R"({"credential":{}})", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    server.on("POST", kCredentials).reply(201, c.answer);
    server.clearRequests();

    CommandResult r = runCommand({"credentials", "new", "example.com", "orders"});

    EXPECT_EQ(r.status, c.status);
    std::string password = server.requests().at(0).json().value("password", "");
    EXPECT_EQ(r.out, "OK: created orders@example.com\nPassword: " + password +
                         "\nStore it now: it won't appear again.\n");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Credentials, RevokeFindsTheCredentialFirstThenAsksForItsName) {
  scriptTwoOrders();
  server.on("DELETE", std::string(kCredentials) + "/7").reply(204, "");
  server.on("DELETE", std::string(kCredentials) + "/8").reply(204, "").repeat();
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;
    std::string deleted;  // the path deleted, empty for none
  };
  // The prompt and the error share a line because piped input isn't echoed, so no line break
  // separates them. Both go to standard error, which leaves standard output for results.
  const std::string refusal =
      "Type orders to confirm: Error: Nothing changed. Type orders exactly, or pass --yes.\n";
  // Blanks around the answer are ignored, but case is not, and the full address doesn't count as
  // the name. The last case types exactly what was asked for and still fails: ORDERS isn't in the
  // list, so no prompt appears.
  const Case cases[] = {
      {{"orders", "--yes"}, "", 0, "OK: revoked orders@example.com\n", "", "/8"},
      {{"Orders", "--yes"}, "", 0, "OK: revoked Orders@example.com\n", "", "/7"},
      {{"orders"},
       " orders\n",
       0,
       "OK: revoked orders@example.com\n",
       "Type orders to confirm: ",
       "/8"},
      {{"orders"}, "orders@example.com\n", 1, "", refusal, ""},
      {{"orders"}, "ORDERS\n", 1, "", refusal, ""},
      {{"ORDERS"},
       "ORDERS\n",
       1,
       "",
       "Error: example.com has no SMTP credential ORDERS. List them with: ondrix credentials "
       "show example.com\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + c.input);
    server.clearRequests();

    CommandResult r =
        runCommand(withArgs({"credentials", "revoke", "example.com"}, c.args), c.input);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    std::vector<RecordedRequest> sent = server.requests();
    // A refused or unknown name costs just the list request; a second request is made only to
    // delete.
    ASSERT_EQ(sent.size(), c.deleted.empty() ? 1u : 2u);
    EXPECT_EQ(sent[0].method, "GET");
    if (!c.deleted.empty()) {
      EXPECT_EQ(sent[1].method, "DELETE");
      EXPECT_EQ(sent[1].path, kCredentials + c.deleted);
    }
  }
}

// The list holds only "Orders", which must not match "orders". No password is printed and no
// prompt shown, so the lookup comes before both, and -o json leaves the error as plain text.
TEST_F(Credentials, AnUnknownUserNameStopsEditAndRevokeAfterTheList) {
  server.on("GET", kCredentials).reply(200, page({credential(7, "Orders")})).repeat();
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"edit", "example.com", "orders", "--new-password"},
        std::vector<std::string>{"revoke", "example.com", "orders", "--output", "json"}}) {
    SCOPED_TRACE(command[0]);
    server.clearRequests();
    CommandResult r = runCommand(withArgs({"credentials"}, command), "orders\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: example.com has no SMTP credential orders. List them with: ondrix "
              "credentials show example.com\n");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// A 204 has no body, and an OK line would not be JSON, so success shows only in the exit status.
TEST_F(Credentials, RevokeInJSONPrintsNothing) {
  scriptTwoOrders();
  server.on("DELETE", std::string(kCredentials) + "/8").reply(204, "");
  CommandResult r =
      runCommand({"credentials", "revoke", "example.com", "orders", "--yes", "-o", "json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(server.requests().size(), 2u);
}

// The end of a typed day in zones of every kind, with days of 23, 24 and 25 hours.
class EndOfDay : public ::testing::Test {
 protected:
  // TZ belongs to the whole process, so a zone left behind would shift the dates of later tests.
  // This sets UTC rather than restoring the earlier value, and tzset() makes the C library take it
  // up.
  void TearDown() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(EndOfDay, IsTheLastSecondOfTheLocalDayInUTC) {
  struct Case {
    const char* zone;
    const char* date;
    const char* want;
  };
  // In "<+01>-1" the sign is reversed, as POSIX counts hours west of UTC. Berlin's 2026-03-29
  // starts at 23:00Z the day before and lasts 23 hours, so it ends at 21:59:59Z; adding 24 hours
  // would give 22:59:59Z. New York's 2026-11-01 ends in winter time, five hours behind, hence
  // 04:59:59Z the next day.
  const Case cases[] = {
      {"UTC", "2026-12-31", "2026-12-31T23:59:59Z"},
      {"<+01>-1", "2026-12-31", "2026-12-31T22:59:59Z"},  // a fixed zone one hour east
      {"<+01>-1", "2028-02-29", "2028-02-29T22:59:59Z"},
      {"<+01>-1", "0000-01-01", "0000-01-01T22:59:59Z"},
      // Berlin's clocks go forward on 2026-03-29 (23 hours) and back on 2026-10-25 (25 hours).
      {"Europe/Berlin", "2026-03-28", "2026-03-28T22:59:59Z"},
      {"Europe/Berlin", "2026-03-29", "2026-03-29T21:59:59Z"},
      {"Europe/Berlin", "2026-10-24", "2026-10-24T21:59:59Z"},
      {"Europe/Berlin", "2026-10-25", "2026-10-25T22:59:59Z"},
      {"America/New_York", "2026-03-08", "2026-03-09T03:59:59Z"},
      {"America/New_York", "2026-11-01", "2026-11-02T04:59:59Z"},
      // Santiago's clocks go forward at midnight: 2026-09-06 begins at 01:00.
      {"America/Santiago", "2026-09-05", "2026-09-06T03:59:59Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.date);
    setenv("TZ", c.zone, 1);
    // The zone is asked for after setenv and again for each case, since the result depends on the
    // TZ just set.
    auto end = commands::endOfDay(*platform::computerZone(), c.date);
    // The message is evaluated only on failure, so error() is never called on a result that holds
    // a value.
    ASSERT_TRUE(end.has_value()) << end.error().text();
    EXPECT_EQ(*end, c.want);
  }
}

TEST_F(EndOfDay, RefusesWhatIsNotARealDate) {
  setenv("TZ", "America/New_York", 1);
  // The parser must want exactly four, two and two digits: "+026-12-31" has the right length but a
  // sign, and "2026-1-5" lacks zeros. "never" is refused here although edit accepts it, so the
  // command has to handle that word before it converts a date.
  for (std::string_view text :
       {"2026-02-30", "2027-02-29", "2026-13-01", "2026-00-10", "2026-1-5", "2026-12-31 ",
        " 2026-12-31", "+026-12-31", "31.12.2026", "2026-12-31T00:00:00Z", "Never", "", "never",
        // The end of the last day of 9999 in New York falls in the year 10000 in UTC.
        "9999-12-31"}) {
    SCOPED_TRACE(text);
    auto end = commands::endOfDay(*platform::computerZone(), text);
    ASSERT_FALSE(end.has_value()) << *end;
    EXPECT_EQ(end.error().text(), "Write the date as YYYY-MM-DD, such as 2026-12-31, not \"" +
                                      std::string(text) + "\".");
  }
  // The tab is quoted as a backslash and a t, so control characters in the input don't reach the
  // terminal raw.
  EXPECT_EQ(commands::endOfDay(*platform::computerZone(), "2026\t12").error().text(),
            "Write the date as YYYY-MM-DD, such as 2026-12-31, not \"2026\\t12\".");
}

}  // namespace
}  // namespace odx::testing
