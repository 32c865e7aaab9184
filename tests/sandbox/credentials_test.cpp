// Creating, changing and revoking SMTP credentials, and how their passwords are kept.
#include <gtest/gtest.h>

#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

// Takes SMTP credentials through creating, listing, changing and deleting over HTTP, and looks
// into the server's state for what the answers must not show. newCredential builds a body that is
// valid for example.com as it stands, and tests change single members of it. stored fetches the
// records behind the answers. Each test starts its own sandbox, in which example.com has no
// credentials yet, so the counts and indexes cover just what that test created.
const std::string kList = "/v1/domains/example.com/credentials";
const std::string kPassword = "correct horse battery";

// The braces around the single address make it a JSON array of one, which sends_as requires; a
// plain string is refused.
nlohmann::json newCredential(const std::string& username) {
  return {
      {"username", username}, {"sends_as", {username + "@example.com"}}, {"password", kPassword}};
}

// The credentials of example.com as the sandbox keeps them.
std::vector<CredentialRecord> stored(RunningSandbox& sandbox) {
  std::vector<CredentialRecord> credentials;
  // Copies the records while withState has the state at hand. The caller's vector doesn't follow
  // later changes, which is what lets a test compare a record from before a change with the one
  // after it. The domain must exist, since the result of findDomain is used unchecked.
  sandbox.server().withState(
      [&](State& state) { credentials = state.findDomain("example.com")->credentials; });
  return credentials;
}

TEST(SandboxCredentials, CreateAnswersTheCredentialAndHowToSignIn) {
  RunningSandbox sandbox;
  Answer created = sandbox.post(kList, {{"username", "orders"},
                                        {"sends_as", {"orders@example.com", "Help@EXAMPLE.com"}},
                                        {"expires_at", "2026-12-31T23:59:59+01:00"},
                                        {"password", kPassword}});
  ASSERT_EQ(created.status, 201) << created.text;
  const nlohmann::json& credential = created.body["credential"];
  EXPECT_TRUE(credential["id"].is_number_integer());
  EXPECT_EQ(credential["username"], "orders");
  // The time depends on the clock, so only its shape can be checked.
  EXPECT_TRUE(fitsPattern(credential["created_at"].get<std::string>(), "9999-99-99T99:99:99Z"));
  EXPECT_EQ(credential["sent_this_month"], 0);
  EXPECT_EQ(credential["sends_as"],
            nlohmann::json::array({"orders@example.com", "Help@EXAMPLE.com"}));
  // Times are answered in UTC: 23:59:59 at +01:00 is 22:59:59Z.
  EXPECT_EQ(credential["expires_at"], "2026-12-31T22:59:59Z");
  EXPECT_EQ(created.body["smtp_settings"], nlohmann::json({{"host", "smtp.sandbox.ondrix.test"},
                                                           {"port", 587},
                                                           {"security", "starttls"},
                                                           {"login", "orders@example.com"}}));

  // User names are told apart by case; the same one again is a conflict.
  EXPECT_EQ(sandbox.post(kList, newCredential("Orders")).status, 201);
  Answer again = sandbox.post(kList, newCredential("orders"));
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.body["detail"], "The SMTP credential orders@example.com already exists.");

  Answer list = sandbox.get(kList);
  // orders and Orders; the refused repeat added nothing.
  ASSERT_EQ(list.body["data"].size(), 2u);
  // The list holds the same object that creating answered, without the smtp_settings that stood
  // beside it.
  EXPECT_EQ(list.body["data"][0], credential);
  EXPECT_EQ(list.body["data"][1]["expires_at"], nullptr);
  EXPECT_EQ(sandbox.get("/v1/domains/example.net/credentials").body["data"],
            nlohmann::json::array());
  EXPECT_EQ(sandbox.post("/v1/domains/nope.example/credentials", newCredential("x")).status, 404);
}

TEST(SandboxCredentials, PasswordsAreKeptOnlyAsSaltedHashesAndNeverAnswered) {
  RunningSandbox sandbox;
  // Keeps the raw texts, so the search at the end finds a secret under whatever name it might
  // appear.
  std::vector<std::string> answers;
  answers.push_back(sandbox.post(kList, newCredential("a")).text);
  answers.push_back(sandbox.post(kList, newCredential("b")).text);
  answers.push_back(sandbox.get(kList).text);

  std::vector<CredentialRecord> credentials = stored(sandbox);
  ASSERT_EQ(credentials.size(), 2u);
  for (const CredentialRecord& c : credentials) {
    EXPECT_TRUE(fitsPattern(c.passwordHash, std::string(64, 'f'))) << c.passwordHash;
    EXPECT_EQ(c.passwordHash.find(kPassword), std::string::npos);
    EXPECT_EQ(c.passwordSalt.find(kPassword), std::string::npos);
  }
  // The same password under two salts gives two hashes.
  EXPECT_NE(credentials[0].passwordSalt, credentials[1].passwordSalt);
  EXPECT_NE(credentials[0].passwordHash, credentials[1].passwordHash);

  // A new password gets a new salt and hash, even when it is the same password.
  std::string path = kList + "/" + std::to_string(credentials[0].id);
  answers.push_back(
      sandbox.call("PATCH", path, nlohmann::json{{"password", kPassword}}.dump()).text);
  // A change keeps the credential's place in the list, so index 0 is still the one that was
  // patched.
  CredentialRecord changed = stored(sandbox)[0];
  EXPECT_NE(changed.passwordSalt, credentials[0].passwordSalt);
  EXPECT_NE(changed.passwordHash, credentials[0].passwordHash);

  for (const std::string& answer : answers) {
    EXPECT_EQ(answer.find(kPassword), std::string::npos) << answer;
    EXPECT_EQ(answer.find(credentials[0].passwordHash), std::string::npos) << answer;
    // The quote is left open on purpose: the search then finds any member whose name begins with
    // password, such as one for the hash or the salt.
    EXPECT_EQ(answer.find("\"password"), std::string::npos) << answer;
  }
}

TEST(SandboxCredentials, InvalidCredentialsGetFieldErrors) {
  RunningSandbox sandbox;
  const nlohmann::json good = newCredential("orders");
  // with and without each work on a copy of good, so a case differs from a valid body in one
  // member and the error can come from nothing else.
  auto with = [&](const std::string& key, const nlohmann::json& value) {
    nlohmann::json body = good;
    body[key] = value;
    return body;
  };
  auto without = [&](const std::string& key) {
    nlohmann::json body = good;
    body.erase(key);
    return body;
  };
  struct Case {
    nlohmann::json body;
    std::vector<std::string> fields;
  };
  // An error in a list names the element: in the case with two addresses the first is fine, so
  // sends_as[1] is reported. An address on a subdomain doesn't count as one of example.com. An
  // expiry needs a date and a time in a string, so a bare date and a number both fail. "fourteen
  // chars" is one character short of the fifteen required. The last case has three faults, and all
  // are reported together.
  std::vector<Case> cases = {
      {without("username"), {"username"}},
      {with("username", ""), {"username"}},
      {with("username", "or ders"), {"username"}},
      {with("username", "orders@example.com"), {"username"}},
      {with("username", ".orders"), {"username"}},
      {with("username", std::string(65, 'a')), {"username"}},
      {with("username", 5), {"username"}},
      {without("sends_as"), {"sends_as"}},
      {with("sends_as", nlohmann::json::array()), {"sends_as"}},
      {with("sends_as", "orders@example.com"), {"sends_as"}},
      {with("sends_as", {"orders@example.com", "orders@example.org"}), {"sends_as[1]"}},
      {with("sends_as", {"orders@sub.example.com"}), {"sends_as[0]"}},
      {with("sends_as", {"orders"}), {"sends_as[0]"}},
      {with("sends_as", {1}), {"sends_as[0]"}},
      {with("expires_at", "2026-12-31"), {"expires_at"}},
      {with("expires_at", "tomorrow"), {"expires_at"}},
      {with("expires_at", 1798761599), {"expires_at"}},
      {without("password"), {"password"}},
      {with("password", "fourteen chars"), {"password"}},
      // Fourteen characters in 23 bytes: characters count, not bytes.
      {with("password", "short\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"),
       {"password"}},
      {with("password", nullptr), {"password"}},
      {{{"username", ""}, {"password", "x"}}, {"username", "sends_as", "password"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Answer answer = sandbox.post(kList, c.body);
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.fields(), c.fields);
  }
  // Fifteen characters are enough, however many bytes they take.
  EXPECT_EQ(
      sandbox.post(kList, with("password", "fifteen \u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4"))
          .status,
      201);
  // Only the valid body was stored; the refused ones left nothing behind, not even the cases whose
  // user name was fine.
  EXPECT_EQ(stored(sandbox).size(), 1u);
}

TEST(SandboxCredentials, AChangeReplacesWhatItNamesWholeOrNotAtAll) {
  RunningSandbox sandbox;
  nlohmann::json created = sandbox.post(kList, newCredential("orders")).body["credential"];
  std::string path = kList + "/" + std::to_string(created["id"].get<int64_t>());
  auto patch = [&](const nlohmann::json& body) { return sandbox.call("PATCH", path, body.dump()); };

  Answer changed = patch({{"sends_as", {"help@example.com", "sales@example.com"}},
                          {"expires_at", "2027-01-31T23:59:59Z"}});
  ASSERT_EQ(changed.status, 200) << changed.text;
  EXPECT_EQ(changed.body["credential"]["sends_as"],
            nlohmann::json::array({"help@example.com", "sales@example.com"}));
  EXPECT_EQ(changed.body["credential"]["expires_at"], "2027-01-31T23:59:59Z");
  EXPECT_EQ(changed.body["smtp_settings"]["login"], "orders@example.com");

  // A bad value anywhere changes nothing.
  Answer bad = patch({{"expires_at", nullptr}, {"password", "short"}});
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.fields(), std::vector<std::string>{"password"});
  // Taking the expiry away was valid in itself, but it came with a password that is too short. If
  // the members were applied one after the other, the expiry would be null by now.
  EXPECT_EQ(sandbox.get(kList).body["data"][0]["expires_at"], "2027-01-31T23:59:59Z");

  // null takes the expiry away; a change that names nothing keeps the rest.
  EXPECT_EQ(patch({{"expires_at", nullptr}}).body["credential"]["expires_at"], nullptr);
  Answer same = patch(nlohmann::json::object());
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body["credential"]["sends_as"].size(), 2u);
  // Leaving sends_as out keeps the addresses, but naming it with an empty list is an error, so a
  // credential can't end up without one.
  EXPECT_EQ(patch({{"sends_as", nlohmann::json::array()}}).fields(),
            std::vector<std::string>{"sends_as"});

  EXPECT_EQ(sandbox.del(path).status, 204);
  // Deleting isn't repeatable: the second call no longer finds the id.
  EXPECT_EQ(sandbox.del(path).status, 404);
  Answer gone = patch({{"password", kPassword}});
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body["detail"],
            "There is no SMTP credential with id " + created["id"].dump() + " on example.com.");
  EXPECT_EQ(sandbox.get(kList).body["data"], nlohmann::json::array());
}

TEST(SandboxCredentials, APlanWithoutSendingCannotCreateOne) {
  RunningSandbox sandbox(withSeed(Seed::Empty));
  // The empty seed has no domains, so the test has to add one before it can ask for a credential.
  ASSERT_EQ(sandbox.post("/v1/domains", {{"domain", "free.example"}}).status, 201);
  // Written out in full because newCredential would put an example.com address into it. The body
  // is valid for free.example, which leaves the plan as the reason for the refusal.
  Answer refused = sandbox.post(
      "/v1/domains/free.example/credentials",
      {{"username", "orders"}, {"sends_as", {"orders@free.example"}}, {"password", kPassword}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body["code"], "plan_limit");
  EXPECT_EQ(refused.body["detail"],
            "Your plan doesn't include sending; upgrade to create SMTP credentials.");
  EXPECT_EQ(sandbox.get("/v1/domains/free.example/credentials").body["data"],
            nlohmann::json::array());
}

}  // namespace
}  // namespace odx::sandbox::testing
