#include "commands/account/key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "commands/account/account_answer.h"
#include "commands/run_command.h"
#include "testlib/files.h"

namespace odx::testing {
namespace {

mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

using KeyCommand = APICommandTest;

TEST_F(KeyCommand, SaveProvesAPipedKeyThenStoresItOwnerOnly) {
  environment.unset("ODX_API_KEY");
  server.on("GET", "/account").reply(200, accountAnswer);

  CommandResult r = runCommand({"key", "save"}, "odx_live_pasted_key\r\nsecond line\n");

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Paste the API key: ");
  EXPECT_EQ(r.out, "OK: saved the key for you@example.com in " + keyFile().string() + "\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer odx_live_pasted_key");
  EXPECT_EQ(testlib::readFile(keyFile()), "odx_live_pasted_key\n");
  EXPECT_EQ(modeOf(keyFile()), 0600);
  EXPECT_EQ(modeOf(keyFile().parent_path()), 0700);
}

TEST_F(KeyCommand, SaveInJSONModePrintsNothingButStillPrompts) {
  environment.unset("ODX_API_KEY");
  server.on("GET", "/account").reply(200, accountAnswer);
  CommandResult r = runCommand({"key", "save", "-o", "json"}, "odx_live_pasted_key\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Paste the API key: ");
  EXPECT_EQ(testlib::readFile(keyFile()), "odx_live_pasted_key\n");
}

TEST_F(KeyCommand, SaveKeepsTheEarlierKeyWhenTheNewOneFails) {
  environment.unset("ODX_API_KEY");
  saveKeyFile("odx_old_key_123\n");
  server.on("GET", "/account").reply(401, R"({"status":401,"detail":"This API key isn't valid."})");

  struct Case {
    std::string input;
    std::string err;
    size_t requests;
  };
  const Case cases[] = {
      {"odx_refused_key\n", "Paste the API key: Error: This API key isn't valid.\n", 1},
      {"   \n", "Paste the API key: Error: Paste a key, then press Enter.\n", 0},
      {"", "Paste the API key: Error: Paste a key, then press Enter.\n", 0},
      {"odx_\x1b[2Jkey\n",
       "Paste the API key: Error: The API key from the input holds a control character, such as a "
       "line break. Copy the key again without it.\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    server.clearRequests();
    CommandResult r = runCommand({"key", "save"}, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(server.requests().size(), c.requests);
    EXPECT_EQ(testlib::readFile(keyFile()), "odx_old_key_123\n");
  }
}

TEST_F(KeyCommand, ShowMasksTheKeyAndNamesItsSource) {
  saveKeyFile("odx_saved_key_abcdef\n");
  server.on("GET", "/account").reply(200, accountAnswer).reply(200, accountAnswer);

  CommandResult fromEnvironment = runCommand({"key", "show"});
  EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.err;
  EXPECT_EQ(fromEnvironment.out,
            "Key             odx_…6789\n"
            "From            ODX_API_KEY\n"
            "Account         you@example.com\n");

  environment.unset("ODX_API_KEY");
  CommandResult fromFile = runCommand({"key", "show"});
  EXPECT_EQ(fromFile.out,
            "Key             odx_…cdef\n"
            "From            " +
                keyFile().string() +
                "\n"
                "Account         you@example.com\n");
  EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer odx_saved_key_abcdef");
}

TEST_F(KeyCommand, AKeyFileOthersCouldHaveSwappedIsNotUsed) {
  environment.unset("ODX_API_KEY");
  saveKeyFile("odx_saved_key_abcdef\n");
  ASSERT_EQ(::chmod(keyFile().c_str(), 0666), 0);

  CommandResult r = runCommand({"key", "show"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Couldn't read the key: others can change " + keyFile().string() +
                       ", so the key in it may not be yours. If it is, run: chmod 600 " +
                       keyFile().string() + "\n");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(KeyCommand, ShowInJSONModePrintsTheAccountAnswer) {
  server.on("GET", "/account").reply(200, R"({"account":{"email":"you@example.com"}})");
  CommandResult r = runCommand({"key", "show", "--output=json"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"account\": {\n    \"email\": \"you@example.com\"\n  }\n}\n");
}

TEST_F(KeyCommand, ForgetDeletesTheFileAndSucceedsWhenThereIsNone) {
  saveKeyFile("odx_saved_key_abcdef\n");
  for (int i = 0; i < 2; ++i) {
    CommandResult r = runCommand({"key", "forget"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "OK: forgot the saved key\n");
    EXPECT_FALSE(std::filesystem::exists(keyFile()));
  }
  EXPECT_TRUE(std::filesystem::exists(keyFile().parent_path()));
  EXPECT_TRUE(server.requests().empty());
}

TEST(MaskKey, ShowsFourBytesAtEachEndOfKeysLongerThanEight) {
  EXPECT_EQ(commands::maskKey("12345678"), "…");
  EXPECT_EQ(commands::maskKey(""), "…");
  EXPECT_EQ(commands::maskKey("123456789"), "1234…6789");
  EXPECT_EQ(commands::maskKey("odx_live_abcdefghijkl"), "odx_…ijkl");
}

}  // namespace
}  // namespace odx::testing
