// Names and messages from the service reach the terminal with their control characters shown
// as escapes, in every form of text output; JSON output keeps them as the service sent them.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "commands/run_command.h"

namespace odx::testing {
namespace {

using nlohmann::json;

// An escape sequence that sets the window title, a carriage return that lets the rest of the
// line overwrite its start, and a right-to-left override that reverses what follows.
const std::string hostile =
    "\x1b]0;owned\x07"
    "ev\ril\xe2\x80\xae"
    "moc";
const std::string shown = R"(\x1b]0;owned\aev\ril\u202emoc)";

using HostileText = APICommandTest;

// The same answer is printed twice, as a table and as JSON, so that the two forms are compared on
// identical input.
TEST_F(HostileText, TablesShowEscapesAlignedByTheirVisibleWidthWhileJSONKeepsTheAnswer) {
  // As the service writes it: JSON escapes for the controls, the override as raw UTF-8.
  const std::string first = R"({"id":1,"alias":"\u001b]0;owned\u0007ev\ril)"
                            "\xe2\x80\xae"
                            R"(moc","enabled":true,)"
                            R"("destinations":[{"type":"email","address":"a\tb@example.net"}]})";
  // U+009B is a control above the ASCII range. It tests a character that has no short escape, and
  // its destination is the widest one, so it sets the width of that column.
  const std::string second =
      R"({"id":2,"alias":"hi","enabled":true,)"
      R"("destinations":[{"type":"webhook","address":"https://example.net/\u009b"}]})";
  server.on("GET", "/domains/example.com/aliases").reply(200, page({first, second})).repeat();

  CommandResult text = runCommand({"addresses", "show", "example.com"});
  EXPECT_EQ(text.err, "");
  EXPECT_EQ(text.out,
            "ADDRESS                                     DESTINATIONS                 STATE        "
            "OPTIONS\n" +
                shown +
                "@example.com   a\\tb@example.net             forwarding   -\n"
                "hi@example.com                              https://example.net/\\u009b   "
                "forwarding   -\n");

  CommandResult raw = runCommand({"addresses", "show", "example.com", "-o", "json"});
  EXPECT_EQ(raw.err, "");
  // The JSON holds the controls as JSON escapes but the override as raw UTF-8, the same mix that
  // the service sent. Escaping everything outside ASCII would fail here.
  EXPECT_NE(raw.out.find(R"("alias": "\u001b]0;owned\u0007ev\ril)"
                         "\xe2\x80\xae"
                         R"(moc")"),
            std::string::npos)
      << raw.out;
  // Parsing the answer and dumping it again with nlohmann/json would turn this escape into raw
  // UTF-8, so the check also fails if the service's own spelling is lost.
  EXPECT_NE(raw.out.find(R"("address": "https://example.net/\u009b")"), std::string::npos);
}

// Text output that isn't a table of addresses goes through the same escaping: labelled fields
// first, then the DNS report, which mixes a table with sentences.
TEST_F(HostileText, FieldsAndTheDNSReportShowEscapes) {
  server.on("GET", "/domains/example.com")
      .reply(200, json{{"domain",
                        {{"domain", hostile},
                         {"created_at", "2026-01-02T03:04:05Z"},
                         {"notification_email", "ops\xc2\x9b@example.net"}}}}
                      .dump());
  CommandResult settings = runCommand({"settings", "example.com"});
  EXPECT_EQ(settings.err, "");
  // The answer names three fields only; the other lines show what absent ones print as: not active
  // for forwarding and sending, a dash for the record domain, and on for the backup MX.
  EXPECT_EQ(settings.out, "Domain          " + shown +
                              "\n"
                              "Connected       2026-01-02\n"
                              "Forwarding      not active\n"
                              "Sending         not active\n"
                              "Notices to      ops\\u009b@example.net\n"
                              "Record domain   -\n"
                              "Backup MX       on\n");

  // Each string that the report prints from the answer is a place where a control could slip
  // through, so the host, the value found, the DNS host and the guide's link all carry one.
  server.on("POST", "/domains/example.com/dns-check")
      .reply(200, json{{"dns_check",
                        {{"receiving_ready", false},
                         {"dns_host", hostile},
                         {"dns_host_guide", "https://guide.example.net/\r"},
                         {"records",
                          {{{"record", "mx"},
                            {"type", "MX"},
                            {"host", hostile},
                            {"expected", {"10 mx.example.net"}},
                            {"found", {"10 \x1b[8mhidden"}},
                            {"ok", false}}}}}}}
                      .dump());
  CommandResult dns = runCommand({"dns", "example.com"});
  EXPECT_EQ(dns.err, "");
  // The hostile host appears in the table and again in the sentence below it, and the DNS host
  // twice in the closing lines. Escaping in the table alone would therefore not pass.
  EXPECT_EQ(dns.out,
            "Forwarding records\n"
            "RESULT    TYPE   HOST                            VALUE\n"
            "missing   MX     " +
                shown + "   10 mx.example.net\n" + "MX " + shown +
                R"( has 10 \x1b[8mhidden now. Replace it with the value above.)"
                "\n\n"
                "Forwarding isn't active yet. Add the missing records at " +
                shown + ", then run `ondrix dns example.com` again.\n" + "Guide for " + shown +
                R"(: https://guide.example.net/\r)" + "\n");
}

TEST_F(HostileText, OKLinesShowEscapes) {
  // The variable overrides a saved key, so it's cleared before the test saves one.
  environment.unset("ODX_API_KEY");
  server.on("GET", "/account").reply(200, json{{"account", {{"email", hostile}}}}.dump());
  CommandResult r = runCommand({"key", "save"}, "odx_live_pasted_key\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the email comes from the service. The path is local and is expected just as the file
  // system gives it.
  EXPECT_EQ(r.out, "OK: saved the key for " + shown + " in " + keyFile().string() + "\n");
}

// A line feed in the detail must not start a line of its own, or the service could print something
// that looks like a success message. The real line ends are the two that the command writes
// itself.
TEST_F(HostileText, TheErrorLineShowsEscapesInTheDetailAndTheFieldErrors) {
  server.on("POST", "/domains/example.com/aliases")
      .reply(422, json{{"status", 422},
                       {"detail", hostile + "\nOK: forged line"},
                       {"errors", {{{"field", "alias\x1b[0m"}, {"detail", hostile}}}}}
                      .dump())
      .repeat();
  // The error is the same plain text in both modes and standard output stays empty, so a script
  // that reads JSON never finds an error there.
  for (const char* mode : {"text", "json"}) {
    SCOPED_TRACE(mode);
    CommandResult r =
        runCommand({"addresses", "new", "hi@example.com", "you@example.net", "-o", mode});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: " + shown + R"(\nOK: forged line)" + "\n  alias\\x1b[0m: " + shown + "\n");
  }
}

// A byte that is not UTF-8 (here Latin-1's é, as a misconfigured service might send it) is
// shown as the escape of that byte, in a table, a field and the error line alike, and kept in
// the JSON output.
TEST_F(HostileText, BytesThatAreNotUTF8ShowAsTheirEscapes) {
  // The answers with stray bytes are written by hand because nlohmann/json's dump throws on
  // invalid UTF-8 by default.
  server.on("GET", "/domains/example.com/aliases")
      .reply(200, page({"{\"id\":1,\"alias\":\"caf\xe9\",\"enabled\":true,\"destinations\":"
                        "[{\"type\":\"email\",\"address\":\"a@example.net\"}]}",
                        R"({"id":2,"alias":"tea","enabled":true,"destinations":[]})"}))
      .repeat();
  CommandResult table = runCommand({"addresses", "show", "example.com"});
  EXPECT_EQ(table.err, "");
  // The byte e9 takes the four columns of \xe9, so the first address is 19 wide and DESTINATIONS
  // starts at column 22. An alias without destinations leaves its cell blank, while empty options
  // show a dash.
  EXPECT_EQ(table.out,
            "ADDRESS               DESTINATIONS    STATE        OPTIONS\n"
            "caf\\xe9@example.com   a@example.net   forwarding   -\n"
            "tea@example.com                       forwarding   -\n");
  CommandResult raw = runCommand({"addresses", "show", "example.com", "-o", "json"});
  EXPECT_NE(raw.out.find("\"alias\": \"caf\xe9\""), std::string::npos) << raw.out;

  // The byte ff can't occur anywhere in UTF-8, whereas e9 could begin a longer sequence. Both must
  // end up as byte escapes.
  server.on("GET", "/domains/example.com")
      .reply(200,
             "{\"domain\":{\"domain\":\"example.com\",\"notification_email\":"
             "\"ops\xff@example.net\"}}");
  CommandResult settings = runCommand({"settings", "example.com"});
  EXPECT_EQ(settings.err, "");
  EXPECT_NE(settings.out.find("Notices to      ops\\xff@example.net\n"), std::string::npos)
      << settings.out;

  // With --yes there is no confirmation to type, so standard error holds the service's refusal
  // alone.
  server.on("DELETE", "/domains/example.com")
      .reply(409, "{\"status\":409,\"detail\":\"D\xe9j\xe0 en cours.\"}");
  CommandResult refused = runCommand({"disconnect", "example.com", "--yes"});
  EXPECT_EQ(refused.err, "Error: D\\xe9j\\xe0 en cours.\n");
}

}  // namespace
}  // namespace odx::testing
