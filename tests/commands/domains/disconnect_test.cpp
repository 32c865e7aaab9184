/*
 * Runs the disconnect command with and without a typed confirmation, and checks that the DELETE
 * request goes out only in the confirmed cases.
 */
#include "commands/domains/disconnect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/domains/domains_fixture.h"
#include "testlib/fake_api_server.h"

namespace odx::testing {
namespace {

TEST_F(Domains, DisconnectDeletesOnlyOnceConfirmed) {
  // The space and the slash in the name must be percent-encoded, or the slash would split the path
  // in two.
  server.on("DELETE", "/domains/Ex%20ample%2Fcom").reply(204, "").repeat();
  struct Case {
    std::vector<std::string> flags;
    std::string input;
    bool deleted;
    std::string out;
    std::string err;
  };
  // Spaces around the typed name are ignored but its case counts, and empty input is refused like
  // a wrong name. With --yes no prompt appears, and JSON output prints nothing on success.
  const Case cases[] = {
      {{"--yes"}, "", true, "OK: disconnected Ex ample/com. We no longer forward its email.\n", ""},
      {{"--yes", "--output", "json"}, "", true, "", ""},
      {{},
       "  Ex ample/com\n",
       true,
       "OK: disconnected Ex ample/com. We no longer forward its email.\n",
       "Type Ex ample/com to confirm: "},
      {{},
       "ex ample/com\n",
       false,
       "",
       "Type Ex ample/com to confirm: Error: Nothing changed. Type Ex ample/com exactly, or pass "
       "--yes.\n"},
      {{},
       "",
       false,
       "",
       "Type Ex ample/com to confirm: Error: Nothing changed. Type Ex ample/com exactly, or pass "
       "--yes.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags) + " " + c.input);
    server.clearRequests();

    CommandResult r = runCommand(withArgs({"disconnect", "Ex ample/com"}, c.flags), c.input);

    EXPECT_EQ(r.status, c.deleted ? 0 : 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // A refusal must stop before the server is reached, not merely report an error.
    EXPECT_EQ(server.requests().size(), c.deleted ? 1u : 0u);
  }
}

}  // namespace
}  // namespace odx::testing
