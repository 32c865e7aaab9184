// The built command line against the built sandbox: whole workflows, as a user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>

#include "e2e/against_sandbox.h"

namespace odx::testlib {
namespace {

// Each step builds on the state that the earlier ones left in the one sandbox, so their order
// matters: the records must be published before the check, and the alias must exist before it's
// paused.
TEST_F(CommandLineAgainstSandbox, ADomainFromConnectToDisconnect) {
  startSandbox();
  // The key is piped in with a Windows line end. The file must hold it without the carriage
  // return, or the later commands would send a wrong key.
  ProcessResult saved = ondrix({"key", "save"}, std::string(sandboxKey) + "\r\n");
  ASSERT_EQ(saved.status, 0) << saved.err;
  // The prompt goes to standard error, which leaves standard output with the result alone.
  EXPECT_EQ(saved.err, "Paste the API key: ");
  EXPECT_EQ(saved.out, "OK: saved the key for you@example.com in " +
                           (config_ / "ondrix" / "api-key").string() + "\n");

  ProcessResult shown = ondrix({"key", "show"});
  // Only the first four and last four characters of the key are shown. That cdef comes last also
  // shows that the line end wasn't saved.
  EXPECT_EQ(shown.out, "Key             sbx_…cdef\nFrom            " +
                           (config_ / "ondrix" / "api-key").string() +
                           "\nAccount         you@example.com\n");

  ProcessResult connected = ondrix({"connect", "e2e.example", "--notify-to", "ops@example.net"});
  ASSERT_EQ(connected.status, 0) << connected.err;
  // Only the beginning is compared, up to the heading of the records; the DNS test for hostile
  // text covers the table's layout.
  EXPECT_TRUE(
      connected.out.starts_with("OK: connected e2e.example\n\nAdd these records at your "
                                "DNS provider:\nForwarding records\n"))
      << connected.out;
  EXPECT_NE(connected.out.find("Forwarding isn't active yet."), std::string::npos);

  // Publishing the records is what a user would do at a DNS provider. No ondrix command does it,
  // so the test asks the sandbox directly.
  auto published = api("POST", "/sandbox/domains/e2e.example/publish-dns");
  // httplib's result is empty when no response came, and reading the status through it would then
  // be invalid, so this has to stop the test.
  ASSERT_TRUE(published);
  ASSERT_EQ(published->status, 200) << published->body;
  ProcessResult checked = ondrix({"dns", "e2e.example"});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_NE(checked.out.find("\nForwarding is active.\n"), std::string::npos) << checked.out;

  ProcessResult created = ondrix(
      {"addresses", "new", "hello@e2e.example", "you@example.net", "https://e2e.example/mail"});
  EXPECT_EQ(created.out,
            "OK: hello@e2e.example forwards to you@example.net, https://e2e.example/mail\n");
  // The alias was made as hello, so this finds it regardless of case. The message repeats the
  // spelling typed, while the list below shows the stored one.
  ProcessResult paused = ondrix({"addresses", "pause", "HELLO@e2e.example", "--mode", "hold"});
  EXPECT_EQ(paused.out,
            "OK: paused HELLO@e2e.example. Senders' mail servers keep their email and "
            "try again later.\n")
      << paused.err;
  ProcessResult listed = ondrix({"addresses", "show", "e2e.example", "--find", "hell"});
  // The middle dot is two bytes in UTF-8 but one column on screen. The state is 22 columns wide
  // and 23 bytes long, and OPTIONS lines up only if columns are counted.
  EXPECT_EQ(
      listed.out,
      "ADDRESS             DESTINATIONS                                STATE                  "
      "  OPTIONS\n"
      "hello@e2e.example   you@example.net, https://e2e.example/mail   paused · holding email "
      "  -\n")
      << listed.out;
  EXPECT_EQ(ondrix({"addresses", "resume", "hello@e2e.example"}).out,
            "OK: hello@e2e.example forwards again.\n");

  EXPECT_EQ(ondrix({"settings", "e2e.example", "--backup-mx", "off"}).out,
            "OK: saved the settings of e2e.example\n");
  // Reads the settings back to show that changing the backup MX left the others alone: the notice
  // address is still the one given to connect.
  ProcessResult settings = ondrix({"settings", "e2e.example"});
  EXPECT_NE(settings.out.find("Forwarding      active\n"), std::string::npos) << settings.out;
  EXPECT_NE(settings.out.find("Notices to      ops@example.net\n"), std::string::npos);
  EXPECT_NE(settings.out.find("Backup MX       off\n"), std::string::npos);

  ProcessResult overview = ondrix({"overview", "--find", "e2e"});
  EXPECT_EQ(overview.status, 0) << overview.err;
  EXPECT_NE(overview.out.find("e2e.example   active"), std::string::npos) << overview.out;

  // Two letters are swapped, so the confirmation fails and nothing is deleted. Piped input isn't
  // echoed, which is why the error follows the prompt on the same line.
  ProcessResult refused = ondrix({"disconnect", "e2e.example"}, "e2e.exampel\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "Type e2e.example to confirm: Error: Nothing changed. Type e2e.example "
            "exactly, or pass --yes.\n");
  EXPECT_EQ(ondrix({"disconnect", "e2e.example"}, "e2e.example\n").out,
            "OK: disconnected e2e.example. We no longer forward its email.\n");
  // The domain is gone from the list, so the earlier OK line wasn't just a message.
  EXPECT_EQ(ondrix({"overview", "--find", "e2e"}).out,
            "No domain matches. Connect one with: ondrix connect <domain>\n");
}

// Rules are numbered from 1 without gaps, and adding, moving or deleting one renumbers those after
// it. The test follows three rules through such changes.
TEST_F(CommandLineAgainstSandbox, RulesAddedMovedListedAndDeleted) {
  startSandbox();
  saveKey();
  const std::string domain = "rules.example";
  ASSERT_EQ(ondrix({"connect", domain, "-o", "json"}).status, 0);

  EXPECT_EQ(ondrix({"filters", "new", domain, "--field", "subject", "--operator", "contains",
                    "--value", "invoice", "--forward-to", "accounts@example.net"})
                .out,
            "OK: added a rule to rules.example at position 1\n");
  // Inserting at 1 pushes the invoice rule to position 2. Without --at a rule goes to the end, so
  // the next one lands at 3.
  EXPECT_EQ(ondrix({"filters", "new", domain, "--field", "from", "--operator", "ends_with",
                    "--value", "@spam.example", "--reject", "--at", "1"})
                .out,
            "OK: added a rule to rules.example at position 1\n");
  EXPECT_EQ(ondrix({"filters", "new", domain, "--expr", "list_id != ''", "--drop", "--off"}).out,
            "OK: added a rule to rules.example at position 3\n");
  ProcessResult refused = ondrix({"filters", "new", domain, "--expr", "subject has 'x'", "--drop"});
  EXPECT_EQ(refused.status, 1);
  // The position counts characters from 1: subject takes 1 to 7, the space is 8, and has begins at
  // 9.
  EXPECT_EQ(refused.err,
            "Error: Some values in the request aren't valid.\n  config.expression: Expected an "
            "operator (==, !=, contains, starts_with, ends_with or matches) at character 9, not "
            "\"has\".\n");
  // The counts are one alias, the catch-all that connect makes unless told not to, and three
  // rules. The refused expression therefore left no rule behind.
  EXPECT_NE(ondrix({"overview", "--find", "rules"})
                .out.find("rules.example   not active   "
                          "not active   1         3"),
            std::string::npos);

  // Moving the third rule to the front shifts the other two down by one, to the order list_id,
  // from, subject.
  EXPECT_EQ(ondrix({"filters", "edit", domain, "3", "--at", "1"}).out, "OK: saved the rule\n");
  ProcessResult shown = ondrix({"filters", "show", domain});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The ids differ between runs, so a pattern checks their form. regex_match has to cover the
  // whole output, which rules out extra rows.
  EXPECT_TRUE(std::regex_match(
      shown.out, std::regex("POSITION +WHEN +THEN +STATE +ID\n"
                            "1 +list_id != '' +drop +off +rul_[0-9a-z]{16}\n"
                            "2 +from ends with @spam\\.example +reject +on +rul_[0-9a-z]{16}\n"
                            "3 +subject contains invoice +forward to accounts@example\\.net +on +"
                            "rul_[0-9a-z]{16}\n")))
      << shown.out;

  // A rule has no name to type, so its position is the confirmation.
  ProcessResult destroyed = ondrix({"filters", "destroy", domain, "2"}, "2\n");
  EXPECT_EQ(destroyed.err, "Type 2 to confirm: ");
  EXPECT_EQ(destroyed.out, "OK: deleted the rule at position 2\n");
  ProcessResult listed = ondrix({"filters", "show", domain, "-o", "json"});
  // The list_id rule at position 1 is off, so an active rule at position 2 can only be the invoice
  // rule, moved up from 3 to close the gap.
  EXPECT_NE(listed.out.find("\"position\": 2,\n    \"active\": true"), std::string::npos)
      << listed.out;
  EXPECT_EQ(listed.out.find("spam.example"), std::string::npos) << listed.out;

  // Clearing affects the whole domain, so it's confirmed with the domain's name. The count is the
  // two rules that remained.
  EXPECT_EQ(ondrix({"filters", "clear", domain}, domain + "\n").out,
            "OK: deleted 2 rules from rules.example\n");
  EXPECT_EQ(ondrix({"filters", "show", domain}).out,
            "No rules. Add one with: ondrix filters new rules.example --help\n");
}

TEST_F(CommandLineAgainstSandbox, ErrorsOfTheServiceReachTheUser) {
  startSandbox({"--seed", "empty"});
  // The key is tried against the service before it counts as saved, so a wrong one fails here and
  // not at some later command.
  EXPECT_EQ(ondrix({"key", "save"}, "wrong_key_0123\n").err,
            "Paste the API key: Error: The API key is missing or wrong.\n");
  saveKey();
  ProcessResult malformed = ondrix({"connect", "not a domain"});
  EXPECT_EQ(malformed.status, 1);
  EXPECT_TRUE(malformed.err.starts_with("Error: ")) << malformed.err;
  // The wording belongs to the service; what matters is that the message names the field at fault
  // on an indented line of its own.
  EXPECT_NE(malformed.err.find("\n  domain: "), std::string::npos) << malformed.err;

  ASSERT_EQ(ondrix({"connect", "one.example", "-o", "json"}).status, 0);
  // The plan in this sandbox has room for one domain. The malformed attempt above used none of it,
  // since one.example could still be connected.
  ProcessResult overLimit = ondrix({"connect", "two.example"});
  EXPECT_EQ(overLimit.status, 1);
  EXPECT_NE(overLimit.err.find("1 domain"), std::string::npos) << overLimit.err;
  EXPECT_EQ(ondrix({"addresses", "pause", "nobody@one.example"}).err,
            "Error: nobody@one.example isn't an alias on one.example.\n");
}

TEST_F(CommandLineAgainstSandbox, ListsLongerThanOnePageAreReadWhole) {
  startSandbox();
  saveKey();
  // Without the catch-all the domain starts with no aliases, so the counts below are exactly those
  // created by the loop.
  ASSERT_EQ(ondrix({"connect", "big.example", "--no-catch-all", "-o", "json"}).status, 0);
  for (int i = 0; i < 300; ++i) {
    char name[16];
    // Padding to three digits keeps the names the same length, user000 to user299; with its
    // terminator each takes 8 of the 16 bytes.
    std::snprintf(name, sizeof name, "user%03d", i);
    auto created = api("POST", "/domains/big.example/aliases",
                       std::string(R"({"alias":")") + name +
                           R"(","destinations":[{"type":"email","address":"you@example.net"}]})");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
  }
  ProcessResult listed = ondrix({"addresses", "show", "big.example"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  // One line for the header and one for each of the 300 aliases. A total alone could hide a
  // repeated and a missing page, so the first and last names are looked for as well.
  EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 301);
  // The leading line end and the trailing space make the match a whole cell at the start of a row.
  EXPECT_NE(listed.out.find("\nuser000@big.example "), std::string::npos);
  EXPECT_NE(listed.out.find("\nuser299@big.example "), std::string::npos);

  ProcessResult overview = ondrix({"overview", "--find", "big"});
  EXPECT_NE(overview.out.find("big.example   not active   not active   300       0"),
            std::string::npos)
      << overview.out;
}

TEST_F(CommandLineAgainstSandbox, DeliveredEmailShowsUpInTheActivityLog) {
  startSandbox();
  saveKey();
  // Sends a test email with the sandbox's own command and returns the log ids it prints.
  auto deliver = [&](const std::string& to, const std::string& subject) {
    // The sandbox program acts as a client here and finds the running sandbox through the two
    // variables.
    ProcessResult sent =
        runProcess(sandboxProgram,
                   {"deliver", "--from", "ana@mail.example", "--to", to, "--subject", subject,
                    "--header", "List-Id: <friends.example>"},
                   "", {{"ODX_API_URL", url_}, {"ODX_API_KEY", sandboxKey}});
    // This can't be an ASSERT, which returns without a value and so doesn't compile in a lambda
    // that returns the ids. The callers check the number of ids instead.
    EXPECT_EQ(sent.status, 0) << sent.err;
    std::vector<std::string> ids;
    std::istringstream lines(sent.out);
    for (std::string line; std::getline(lines, line);) ids.push_back(line);
    return ids;
  };
  // The fields of one entry in full that say where it went and what became of it.
  auto shown = [&](const std::string& id) {
    ProcessResult entry = ondrix({"activity", "example.com", id});
    EXPECT_EQ(entry.status, 0) << entry.err;
    return entry.out;
  };

  // The capital letter shows that delivery finds the alias whatever the case, while the log keeps
  // the address as the sender wrote it.
  std::vector<std::string> hello = deliver("Hello@example.com", "Forwarded");
  ASSERT_EQ(hello.size(), 1u);
  std::string forwarded = shown(hello[0]);
  EXPECT_NE(
      forwarded.find("\nAlias           Hello@example.com\nForwarded to    you@example.com\n"),
      std::string::npos)
      << forwarded;
  // The match stops before the port, which is chosen anew for each sandbox.
  EXPECT_NE(forwarded.find("\nSender checks   spf pass (mail.example), dkim pass (mail.example), "
                           "dmarc pass (mail.example)\nStored copy     http://127.0.0.1:"),
            std::string::npos)
      << forwarded;
  EXPECT_NE(forwarded.find("   delivered   mx1.example.com   250 2.0.0 Ok: queued as "),
            std::string::npos)
      << forwarded;

  struct Paused {
    std::string mode;
    std::string status;
  };
  // Each mode for a paused alias has its own outcome in the log. The alias stays paused between
  // rounds, so the later rounds also show that pausing again replaces the mode.
  for (const Paused& p :
       {Paused{"return", "bounced"}, Paused{"hold", "deferred"}, Paused{"discard", "dropped"}}) {
    SCOPED_TRACE(p.mode);
    ASSERT_EQ(ondrix({"addresses", "pause", "hello@example.com", "--mode", p.mode}).status, 0);
    std::vector<std::string> ids = deliver("hello@example.com", "While paused: " + p.mode);
    ASSERT_EQ(ids.size(), 1u);
    std::string entry = shown(ids[0]);
    EXPECT_NE(entry.find("\nTo              hello@example.com\n"), std::string::npos) << entry;
    // Nothing was forwarded, so the entry offers no stored copy, unlike the forwarded one above.
    EXPECT_EQ(entry.find("Stored copy"), std::string::npos) << entry;
    EXPECT_NE(entry.find("   " + p.status + "   smtp.mail.example   "), std::string::npos) << entry;
  }

  // No alias is called someone, so the catch-all takes the message. Pausing hello doesn't affect
  // it.
  std::vector<std::string> catchAll = deliver("someone@example.com", "To the catch-all");
  ASSERT_EQ(catchAll.size(), 1u);
  EXPECT_NE(shown(catchAll[0])
                .find("\nAlias           someone@example.com\nForwarded to    "
                      "you@example.com\n"),
            std::string::npos);

  // Five messages have been delivered so far: one forwarded, three while paused and one to the
  // catch-all. Asking for four gives five lines with the header.
  ProcessResult listed = ondrix({"activity", "example.com", "--last", "4"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  std::vector<std::string> rows;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // The loop below indexes starts by row, so more than five rows would read past its end.
  ASSERT_EQ(rows.size(), 5u) << listed.out;
  // Newest first, each with its latest status; the oldest of the five is left out.
  const std::string starts[] = {
      "STATUS      TO                  VIA                   FROM   ",
      "delivered   you@example.com     someone@example.com   ",
      "dropped     hello@example.com   -                     ",
      "deferred    hello@example.com   -                     ",
      "bounced     hello@example.com   -                     ",
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(rows[i].starts_with(starts[i])) << rows[i];
  }
  // The row ends with the same id that deliver printed, so a user can take it from the list to
  // open the entry.
  EXPECT_TRUE(rows[1].ends_with("   inbound   " + catchAll[0])) << rows[1];

  // The search ignores case: PAUSED: hold finds the subject While paused: hold. The subject with
  // return shares the first word but must not match.
  ProcessResult found = ondrix({"activity", "example.com", "--find", "PAUSED: hold", "-o", "json"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.out.find("\"subject\": \"While paused: hold\""), std::string::npos) << found.out;
  EXPECT_EQ(found.out.find("While paused: return"), std::string::npos) << found.out;

  // One above the largest limit. The number is refused and not quietly lowered to 250, and no rows
  // are printed.
  ProcessResult tooMany = ondrix({"activity", "example.com", "--last", "251"});
  EXPECT_EQ(tooMany.status, 1);
  EXPECT_EQ(tooMany.out, "");
  EXPECT_EQ(tooMany.err,
            "Error: Some values in the request aren't valid.\n  limit: Use a whole "
            "number from 1 to 250.\n");

  // The seeded rule that forwards invoices runs before the alias, paused as it still is.
  std::vector<std::string> invoice = deliver("hello@example.com", "Invoice 12");
  ASSERT_EQ(invoice.size(), 1u);
  std::string ruled = shown(invoice[0]);
  EXPECT_NE(ruled.find("\nAlias           hello@example.com\nForwarded to    "
                       "accounts@example.org\n"),
            std::string::npos)
      << ruled;
}

TEST_F(CommandLineAgainstSandbox, ARateLimitedRequestIsRetriedOnce) {
  startSandbox({"--rate-limit", "1", "--seed", "empty"});
  // The key from the environment rather than saved, so that connect's are the only requests.
  apiKey_ = sandboxKey;
  // connect makes two requests at once; the second is turned away with Retry-After: 1.
  auto started = std::chrono::steady_clock::now();
  // The command has to succeed although one of its requests was turned away, with no sign of the
  // retry in its result.
  ProcessResult connected = ondrix({"connect", "retry.example"});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(connected.status, 0) << connected.err;
  EXPECT_TRUE(connected.out.starts_with("OK: connected retry.example\n")) << connected.out;
  // The wait is at least the second that the service asked for. Only a lower bound is checked, so
  // a slow machine can't fail the test.
  EXPECT_GE(took, std::chrono::seconds(1));
}

TEST_F(CommandLineAgainstSandbox, SMTPCredentialsFromNewToRevoke) {
  startSandbox();
  saveKey();
  ProcessResult created = ondrix({"credentials", "new", "example.com", "orders", "--sends-as",
                                  "orders", "--sends-as", "help", "--expires", "2026-12-31"});
  ASSERT_EQ(created.status, 0) << created.err;
  std::smatch generated;
  // The generated password has 24 characters from a set without l, I, O, 0 and 1, which are easily
  // confused. The group captures it for the check that it's never listed.
  ASSERT_TRUE(std::regex_match(
      created.out, generated,
      std::regex("OK: created orders@example\\.com\nPassword: ([a-km-zA-HJ-NP-Z2-9]{24})\n"
                 "Store it now: it won't appear again\\.\n"
                 "Server          smtp\\.sandbox\\.ondrix\\.test\n"
                 "Port            587, STARTTLS\n"
                 "Username        orders@example\\.com\n")))
      << created.out;
  const std::string password = generated[1];

  const std::string chosen = "a pass phrase of my own";
  ProcessResult piped =
      ondrix({"credentials", "new", "example.com", "Orders", "--password-stdin", "-o", "json"},
             chosen + "\n");
  ASSERT_EQ(piped.status, 0) << piped.err;
  // Usernames differ by case, so Orders is a second credential beside orders and not a duplicate.
  // The steps below depend on both existing.
  EXPECT_NE(piped.out.find("\"login\": \"Orders@example.com\""), std::string::npos) << piped.out;
  ProcessResult tooShort =
      ondrix({"credentials", "new", "example.com", "short", "--password-stdin"}, "tiny\n");
  EXPECT_EQ(tooShort.status, 1);
  // The password tiny has 4 characters where 15 are needed. Nothing is created, as the table
  // further down shows.
  EXPECT_EQ(tooShort.err,
            "Error: Some values in the request aren't valid.\n  password: Use a password of 15 "
            "characters or more.\n");
  ProcessResult elsewhere =
      ondrix({"credentials", "new", "example.com", "x", "--sends-as", "x@example.org"});
  EXPECT_EQ(elsewhere.status, 1);
  // The index tells which of the repeated --sends-as values was refused, counted from 0. The
  // address is on example.org, not on the credential's domain.
  EXPECT_NE(elsewhere.err.find("\n  sends_as[0]: "), std::string::npos) << elsewhere.err;
  EXPECT_EQ(ondrix({"credentials", "new", "example.com", "orders"}).err,
            "Error: The SMTP credential orders@example.com already exists.\n");

  ProcessResult shown = ondrix({"credentials", "show", "example.com"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The rows are the two credentials that were created; the three refused attempts left none.
  // Without --sends-as a credential sends as its own name, and without --expires it never expires.
  EXPECT_TRUE(std::regex_match(
      shown.out, std::regex("USERNAME   SENDS AS       EXPIRES      CREATED      SENT THIS MONTH\n"
                            "orders     orders, help   2026-12-31   [0-9-]{10}   0\n"
                            "Orders     Orders         never        [0-9-]{10}   0\n")))
      << shown.out;
  // Neither password ever comes back.
  ProcessResult listed = ondrix({"credentials", "show", "example.com", "-o", "json"});
  EXPECT_EQ(listed.out.find(password), std::string::npos);
  EXPECT_EQ(listed.out.find(chosen), std::string::npos);

  // The addresses given replace the old list, so orders and help are gone afterwards. The word
  // never removes the expiry date set at creation.
  ProcessResult edited =
      ondrix({"credentials", "edit", "example.com", "orders", "--expires", "never", "--sends-as",
              "a", "--sends-as", "b", "--sends-as", "c", "--sends-as", "d"});
  EXPECT_EQ(edited.status, 0) << edited.err;
  EXPECT_TRUE(edited.out.starts_with("OK: saved orders@example.com\nServer ")) << edited.out;
  // A cell names at most three of these four addresses and counts the rest, which gives a, b, c
  // and 1 more.
  EXPECT_NE(ondrix({"credentials", "show", "example.com"})
                .out.find("\norders     a, b, c and 1 more   never "),
            std::string::npos);

  // The confirmation is case-sensitive, which matters here because Orders is another credential
  // that exists.
  ProcessResult refused = ondrix({"credentials", "revoke", "example.com", "orders"}, "Orders\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(
      refused.err,
      "Type orders to confirm: Error: Nothing changed. Type orders exactly, or pass --yes.\n");
  EXPECT_EQ(ondrix({"credentials", "revoke", "example.com", "orders"}, "orders\n").out,
            "OK: revoked orders@example.com\n");
  // Skipping the confirmation doesn't turn a missing credential into a success, so a repeated
  // revoke still reports an error.
  EXPECT_EQ(ondrix({"credentials", "revoke", "example.com", "orders", "--yes"}).err,
            "Error: example.com has no SMTP credential orders. List them with: ondrix credentials "
            "show example.com\n");
  // Orders is still there, so the table is printed and not the message for an empty list. Revoking
  // orders removed just the exact name.
  EXPECT_TRUE(ondrix({"credentials", "show", "example.com"}).out.starts_with("USERNAME "));
}

TEST_F(CommandLineAgainstSandbox, APlanWithoutSendingHasNoCredentials) {
  startSandbox({"--seed", "empty"});
  saveKey();
  ASSERT_EQ(ondrix({"connect", "free.example", "-o", "json"}).status, 0);
  // Listing works on a plan without sending and simply finds nothing; only creating a credential
  // is refused.
  EXPECT_EQ(ondrix({"credentials", "show", "free.example"}).out,
            "No SMTP credentials. Create one with: ondrix credentials new free.example "
            "<username>\n");
  ProcessResult refused = ondrix({"credentials", "new", "free.example", "orders"});
  EXPECT_EQ(refused.status, 1);
  // Standard output stays empty, so no password is shown for a credential that doesn't exist.
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Error: Your plan doesn't include sending; upgrade to create SMTP credentials.\n");
}

}  // namespace
}  // namespace odx::testlib
