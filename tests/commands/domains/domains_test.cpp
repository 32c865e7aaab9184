// What the domain commands share: how a failed request ends them, and their arguments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/domains/domains_fixture.h"
#include "testlib/fake_api_server.h"

namespace odx::testing {
namespace {

using ::testing::StartsWith;

// The cases cover the two ways a request can fail: an error status whose answer explains itself in
// "detail", and a 200 whose JSON has the wrong shape. Both must end in status 1 with nothing on
// standard output, not even the header of a table.
TEST_F(Domains, FailuresPrintOneErrorLineAndNothingElse) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    int status;
    std::string answer;
    std::string err;  // a prefix when it ends in ": "
  };
  // The 200 answers are valid JSON of the wrong type: a domain that is the number 7, "records" as
  // an object, a domain that is an array. The dns case runs a second time with "-o json", which
  // must not pass such an answer through.
  const Case cases[] = {
      {{"overview"},
       "GET",
       "/domains",
       503,
       R"({"status":503,"detail":"We're down for a moment."})",
       "Error: We're down for a moment.\n"},
      {{"overview"},
       "GET",
       "/domains",
       200,
       page({R"({"domain":7})"}),
       "Error: failed to parse response: "},
      {{"dns", "example.com"},
       "POST",
       "/domains/example.com/dns-check",
       200,
       R"({"dns_check":{"records":{}}})",
       "Error: failed to parse response: "},
      {{"dns", "example.com", "-o", "json"},
       "POST",
       "/domains/example.com/dns-check",
       200,
       R"({"dns_check":{"records":{}}})",
       "Error: failed to parse response: "},
      {{"settings", "example.com"},
       "GET",
       "/domains/example.com",
       200,
       R"({"domain":[]})",
       "Error: failed to parse response: "},
      {{"connect", "example.com"},
       "POST",
       "/domains",
       422,
       R"({"status":422,"detail":"This domain is on another account.",
           "errors":[{"field":"domain","detail":"is taken"}]})",
       "Error: This domain is on another account.\n  domain: is taken\n"},
      {{"disconnect", "example.com", "--yes"},
       "DELETE",
       "/domains/example.com",
       404,
       R"({"status":404,"detail":"No domain example.com on your account."})",
       "Error: No domain example.com on your account.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    server.clearRequests();
    // Scripted inside the loop because cases share a method and path: GET /domains answers 503 in
    // the first case and 200 in the second.
    server.on(c.method, c.path).reply(c.status, c.answer);

    CommandResult r = runCommand(c.args);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // What follows "failed to parse response: " is the parser's own wording, so only the beginning
    // is compared. The other texts end in a newline and must match whole, including the indented
    // line for a field.
    if (c.err.ends_with(": ")) {
      EXPECT_THAT(r.err, StartsWith(c.err));
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // Nothing follows the failed request: no count after a listing, no check after a parse.
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(Domains, AWrongNumberOfArgumentsFailsBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The overview takes no arguments, so its extra word is reported as an unknown command and not
  // by a count.
  const Case cases[] = {
      {{"dns", "a.example", "b.example"}, "Error: accepts 1 arg(s), received 2\n"},
      {{"connect"}, "Error: accepts 1 arg(s), received 0\n"},
      {{"overview", "example.com"},
       "Error: unknown command \"example.com\" for \"ondrix overview\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandResult r = runCommand(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
  }
  // One check after the loop is enough: the record is not cleared between cases, so a request from
  // any of them would still be here.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace odx::testing
