// What every request shares: the key check, problem answers for bad input, and paging.
#include <gtest/gtest.h>

#include <set>

#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

// Sends requests to a running sandbox and checks the rules that its endpoints share: the key comes
// first, bad input gets a JSON problem, bodies have a size limit, and lists are read page by page.
// Each test has a RunningSandbox of its own, but the cases of one table share it, so a case also
// shows that the ones before it left the server working. Most requests go through sandbox.call and
// its short forms; httplib::Client is used directly where a test sets the raw header or the way
// the body is sent. The SandboxPaging tests first fill a domain with 300 aliases.
TEST(SandboxAuth, EveryRequestNeedsTheKey) {
  RunningSandbox sandbox;
  struct Case {
    std::string method, path, key;
  };
  // Two of the wrong keys differ from the right one by a single character, one too many at the end
  // or one missing at the start, so a comparison by prefix or suffix would show. The path that
  // doesn't exist gets 401 and not 404: the key is checked before the path is looked up.
  std::vector<Case> cases = {
      {"GET", "/v1/account", ""},
      {"GET", "/v1/account", "wrong"},
      {"GET", "/v1/account", std::string(kTestKey) + "x"},
      {"GET", "/v1/account", std::string(kTestKey).substr(1)},
      {"GET", "/v1/no/such/path", ""},
      {"POST", "/v1/sandbox/domains/example.net/publish-dns", ""},
      {"DELETE", "/v1/domains/example.com", "wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " key=" + c.key);
    Answer answer = sandbox.call(c.method, c.path, "", c.key);
    EXPECT_EQ(answer.status, 401);
    // Compares the raw text, which also pins the order of the members; comparing parsed objects
    // would not.
    EXPECT_EQ(
        answer.text,
        R"({"status":401,"code":"unauthorized","detail":"The API key is missing or wrong.","errors":[]})");
    EXPECT_EQ(answer.header("Content-Type"), "application/json");
  }
  // Nothing was deleted by the refused request.
  EXPECT_EQ(sandbox.get("/v1/domains/example.com").status, 200);
  // The header as sent: only the bearer scheme with the exact key opens the door.
  httplib::Client client("127.0.0.1", sandbox.port());
  std::string key = kTestKey;
  // The scheme's case doesn't matter, but exactly one space must stand between it and the key. The
  // bare key and a scheme without a key are refused too.
  std::vector<std::pair<std::string, int>> headers = {
      {"Bearer " + key, 200}, {"bearer " + key, 200},  {"BEARER " + key, 200},
      {"Basic " + key, 401},  {"Bearer  " + key, 401}, {key, 401},
      {"Bearer", 401},        {"Bearer ", 401},
  };
  for (const auto& [header, status] : headers) {
    SCOPED_TRACE(header);
    auto answer = client.Get("/v1/account", {{"Authorization", header}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, status);
  }
}

TEST(SandboxProblems, BadInputGetsAProblemNeverACrash) {
  RunningSandbox sandbox;
  // 200,000 bytes, well under the 1 MiB limit, so these cases reach the JSON handling and don't
  // end as 413.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    std::string method, path, body;
    int status;
    std::string code;
    std::vector<std::string> fields;
  };
  // The code tells how far a body got. Text that can't be read as JSON is malformed_json, which
  // includes 1e999, a number too large for a double. An empty body, or JSON that isn't an object,
  // is bad_request. An object with values of the wrong type is invalid_fields. So deep alone is a
  // 400, being an array, while the same text as the value of domain is a 422. Fields are expected
  // in the endpoint's order, not the body's: catch_all is sent first, yet whitelabel is listed
  // first.
  std::vector<Case> cases = {
      {"POST", "/v1/domains", "{\"domain\":", 400, "malformed_json", {}},
      {"POST", "/v1/domains", "{\"domain\":\"\xff\xfe\"}", 400, "malformed_json", {}},
      {"POST", "/v1/domains", "", 400, "bad_request", {}},
      {"POST", "/v1/domains", "[1, 2]", 400, "bad_request", {}},
      {"POST", "/v1/domains", R"({"domain": 1e999})", 400, "malformed_json", {}},
      {"POST", "/v1/domains", deep, 400, "bad_request", {}},
      {"POST", "/v1/domains", "{\"domain\":" + deep + "}", 422, "invalid_fields", {"domain"}},
      {"POST", "/v1/domains", std::string(100000, '{'), 400, "malformed_json", {}},
      {"POST", "/v1/domains", R"({"domain": 5})", 422, "invalid_fields", {"domain"}},
      {"POST",
       "/v1/domains",
       R"({"domain": "a.example", "catch_all": "yes", "whitelabel": 1})",
       422,
       "invalid_fields",
       {"whitelabel", "catch_all"}},
      {"PUT",
       "/v1/domains/example.com",
       R"({"mx_strict": "true", "notification_email": false})",
       422,
       "invalid_fields",
       {"notification_email", "mx_strict"}},
      {"POST",
       "/v1/domains/example.com/aliases",
       R"({"alias": ["x"], "destinations": {}})",
       422,
       "invalid_fields",
       {"alias", "destinations"}},
      {"GET", "/v1/nowhere", "", 404, "not_found", {}},
      {"GET", "/v2/account", "", 404, "not_found", {}},
      {"GET", "/v1/domains/", "", 404, "not_found", {}},
      {"GET", "/v1/domains/a%zz", "", 400, "bad_request", {}},
      {"GET", "/v1/domains/a%4", "", 400, "bad_request", {}},
      {"GET", "/v1/domains?query=%G1", "", 400, "bad_request", {}},
      {"PATCH", "/v1/domains", "{}", 405, "method_not_allowed", {}},
      {"DELETE", "/v1/account", "", 405, "method_not_allowed", {}},
  };
  for (const Case& c : cases) {
    // Cuts the body to 60 characters, since some cases send 100,000 bytes or more.
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.substr(0, 60));
    Answer answer = sandbox.call(c.method, c.path, c.body);
    EXPECT_EQ(answer.status, c.status);
    // The lookups by name below need an object, so the test stops here with the raw text if the
    // answer is something else.
    ASSERT_TRUE(answer.body.is_object()) << answer.text;
    EXPECT_EQ(answer.body["status"], c.status);
    EXPECT_EQ(answer.body["code"], c.code);
    EXPECT_FALSE(answer.body["detail"].get<std::string>().empty());
    EXPECT_EQ(answer.fields(), c.fields);
  }
  // The server is still there.
  EXPECT_EQ(sandbox.get("/v1/account").status, 200);
}

TEST(SandboxProblems, DetailsNameWhatWasWrong) {
  RunningSandbox sandbox;
  Answer unknown = sandbox.get("/v1/domains/nope.example");
  EXPECT_EQ(unknown.body["detail"], "We don't know the domain nope.example on your account.");

  Answer path = sandbox.get("/v1/nowhere/at%20all");
  // The path is quoted as it was sent, with %20 left undecoded.
  EXPECT_EQ(path.body["detail"], "There is nothing at /v1/nowhere/at%20all.");

  Answer method = sandbox.call("PATCH", "/v1/domains", "{}");
  EXPECT_EQ(method.body["detail"], "PATCH isn't allowed on /v1/domains; use GET, POST.");
  EXPECT_EQ(method.header("Allow"), "GET, POST");

  Answer json = sandbox.call("POST", "/v1/domains", "{\"domain\" \"x\"}");
  // Only the start is compared, because the rest is the JSON parser's own wording. Column 13 is
  // the closing quote of "x", the string that stands where the colon belongs.
  EXPECT_TRUE(json.body["detail"].get<std::string>().starts_with(
      "The request body isn't valid JSON: parse error at line 1, column 13: syntax error while "
      "parsing object separator"))
      << json.text;

  Answer type = sandbox.call("POST", "/v1/domains", R"({"domain": true})");
  EXPECT_EQ(type.body["errors"][0]["detail"], "Must be a string, not a boolean.");
}

TEST(SandboxProblems, BodiesOverOneMebibyteAreRefused) {
  RunningSandbox sandbox;
  std::string json = R"({"domain":"big.example","pad":")";
  std::string big = json + std::string(2 << 20, 'x') + "\"}";
  Answer answer = sandbox.call("POST", "/v1/domains", big);
  EXPECT_EQ(answer.status, 413);
  EXPECT_EQ(answer.body["code"], "payload_too_large");
  EXPECT_EQ(answer.body["detail"], "The request body is larger than 1 MiB.");

  // Exactly 1 MiB is still read.
  std::string atLimit = json + std::string((1 << 20) - json.size() - 2, 'x') + "\"}";
  // The opening text is 31 bytes and the closing quote and brace are 2, so the padding is
  // 1,048,576 - 31 - 2 = 1,048,543 bytes.
  ASSERT_EQ(atLimit.size(), size_t{1} << 20);
  // The 201 also shows that a member the endpoint doesn't know, here pad, is no error.
  EXPECT_EQ(sandbox.call("POST", "/v1/domains", atLimit).status, 201);
}

TEST(SandboxProblems, ChunkedBodiesOverTheLimitAreRefused) {
  RunningSandbox sandbox;
  httplib::Client client("127.0.0.1", sandbox.port());
  // The chunks hold only spaces, which are not valid JSON, so a 413 shows that the size decided
  // and not the content.
  std::string chunk(64 * 1024, ' ');
  size_t sent = 0;
  auto result = client.Post(
      "/v1/domains", {{"Authorization", std::string("Bearer ") + kTestKey}},
      [&](size_t, httplib::DataSink& sink) {
        // 48 chunks of 64 KiB make exactly 3 MiB, which isn't over the mark yet, so up to 49 are
        // sent before done() ends the body. The length is never announced, so the server has to
        // count what arrives.
        if (sent > (3u << 20)) {
          sink.done();
          return true;
        }
        sent += chunk.size();
        return sink.write(chunk.data(), chunk.size());
      },
      "application/json");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 413);
}

TEST(SandboxProblems, ARequestWithoutContentLengthHasNoBody) {
  RunningSandbox sandbox;
  // A POST that announces no body must be answered at once, not after a read timeout.
  httplib::Client client("127.0.0.1", sandbox.port());
  httplib::Request request;
  request.method = "POST";
  request.path = "/v1/account/sign-in-links";
  request.headers = {{"Authorization", std::string("Bearer ") + kTestKey}};
  // The status alone would look the same from a server that first waited for a body, so the time
  // is checked as well.
  auto started = std::chrono::steady_clock::now();
  auto result = client.send(request);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 201);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// Paging: aliases of one domain, with room for 300 of them.
class SandboxPaging : public ::testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running, so the tests can count on all 300
  // aliases.
  void SetUp() override {
    // Has to come before the loop, which needs room for 300 aliases in one domain.
    sandbox.server().withState([](State& state) { state.account.limits.aliasesPerDomain = 1000; });
    ASSERT_EQ(
        sandbox.post("/v1/domains", {{"domain", "paged.example"}, {"catch_all", false}}).status,
        201);
    // The names a0 to a299 give each alias's place in creation order, so a test can tell from a
    // name where a page starts.
    for (int i = 0; i < 300; ++i) {
      nlohmann::json alias = {
          {"alias", "a" + std::to_string(i)},
          {"destinations", {{{"type", "email"}, {"address", "you@example.com"}}}}};
      ASSERT_EQ(sandbox.post("/v1/domains/paged.example/aliases", alias).status, 201);
    }
  }
  // GoogleTest makes a new fixture for each test, so aliases deleted in one test are there again
  // in the next.
  RunningSandbox sandbox;
};

TEST_F(SandboxPaging, ReadsEveryItemOnceInCreationOrder) {
  Answer first = sandbox.get("/v1/domains/paged.example/aliases?limit=250");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body["data"].size(), 250u);
  EXPECT_EQ(first.body["has_more"], true);
  std::string cursor = first.body["next_cursor"];
  ASSERT_FALSE(cursor.empty());

  // The second page repeats the limit next to the cursor and gets the 50 aliases that the first
  // page of 250 left over.
  Answer second = sandbox.get("/v1/domains/paged.example/aliases?limit=250&cursor=" + cursor);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body["data"].size(), 50u);
  EXPECT_EQ(second.body["has_more"], false);
  // The last page has an empty string here, and an empty cursor is refused when sent back. A
  // reader must therefore stop at has_more.
  EXPECT_EQ(second.body["next_cursor"], "");

  std::vector<std::string> names;
  for (const Answer* page : {&first, &second}) {
    for (const auto& item : page->body["data"]) names.push_back(item["alias"]);
  }
  ASSERT_EQ(names.size(), 300u);
  // Matching each name to its position finds gaps, repeats and a wrong order at once.
  for (int i = 0; i < 300; ++i) EXPECT_EQ(names[i], "a" + std::to_string(i));

  // Without a limit a page holds 50.
  EXPECT_EQ(sandbox.get("/v1/domains/paged.example/aliases").body["data"].size(), 50u);
}

TEST_F(SandboxPaging, ACursorSurvivesDeletionsBeforeIt) {
  Answer first = sandbox.get("/v1/domains/paged.example/aliases?limit=2");
  int64_t firstId = first.body["data"][0]["id"];
  int64_t secondId = first.body["data"][1]["id"];
  ASSERT_EQ(sandbox.del("/v1/domains/paged.example/aliases/" + std::to_string(firstId)).status,
            204);
  ASSERT_EQ(sandbox.del("/v1/domains/paged.example/aliases/" + std::to_string(secondId)).status,
            204);
  Answer next = sandbox.get("/v1/domains/paged.example/aliases?limit=2&cursor=" +
                            first.body["next_cursor"].get<std::string>());
  ASSERT_EQ(next.status, 200);
  // The cursor was given out after a0 and a1, which are gone by now. One that merely counted two
  // items would skip a2 and a3 and go on at a4.
  EXPECT_EQ(next.body["data"][0]["alias"], "a2");
  EXPECT_EQ(next.body["data"][1]["alias"], "a3");
}

TEST_F(SandboxPaging, BadLimitsAndCursorsAreFieldErrors) {
  std::string cursor = sandbox.get("/v1/domains/paged.example/aliases?limit=1").body["next_cursor"];
  std::string tampered = cursor;
  // Swaps one character in the middle for a different one and keeps the length, so only a check of
  // the cursor's content can notice.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  // A genuine cursor, but from the list of domains; it must not work on a list of aliases.
  std::string otherList = sandbox.get("/v1/domains?limit=1").body["next_cursor"];
  struct Case {
    std::string query;
    std::vector<std::string> fields;
  };
  // The limits 0 and 251 lie just outside the range, and the long number doesn't fit 64 bits. When
  // both parameters are bad, both are reported and not just the first.
  std::vector<Case> cases = {
      {"limit=0", {"limit"}},
      {"limit=251", {"limit"}},
      {"limit=-1", {"limit"}},
      {"limit=ten", {"limit"}},
      {"limit=", {"limit"}},
      {"limit=99999999999999999999999", {"limit"}},
      {"cursor=" + tampered, {"cursor"}},
      {"cursor=" + otherList, {"cursor"}},
      {"cursor=!!", {"cursor"}},
      {"cursor=", {"cursor"}},
      {"limit=0&cursor=x", {"limit", "cursor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Answer answer = sandbox.get("/v1/domains/paged.example/aliases?" + c.query);
    EXPECT_EQ(answer.status, 422);
    EXPECT_EQ(answer.fields(), c.fields);
  }
  // The ends of the range, 1 and 250, are themselves allowed.
  EXPECT_EQ(sandbox.get("/v1/domains/paged.example/aliases?limit=1").status, 200);
  EXPECT_EQ(sandbox.get("/v1/domains/paged.example/aliases?limit=250").status, 200);
}

TEST(SandboxFilters, QueriesNarrowTheLists) {
  RunningSandbox sandbox;
  auto names = [&](const std::string& path, const char* key) {
    Answer answer = sandbox.get(path);
    // This can't be an ASSERT, which returns without a value and so doesn't compile in a lambda
    // that returns one.
    EXPECT_EQ(answer.status, 200) << answer.text;
    std::vector<std::string> out;
    for (const auto& item : answer.body["data"]) out.push_back(item[key]);
    return out;
  };
  using List = std::vector<std::string>;
  // A query matches any part of the name, whatever its case: of the sandbox's example domains only
  // example.net contains EXAMPLE.N.
  EXPECT_EQ(names("/v1/domains?query=EXAMPLE.N", "domain"), List{"example.net"});
  EXPECT_EQ(names("/v1/domains?receiving_ready=true", "domain"), List{"example.com"});
  // Two filters must both hold, which leaves out example.com because it is ready to receive.
  EXPECT_EQ(names("/v1/domains?receiving_ready=false&query=example", "domain"),
            (List{"example.net", "example.org", "old-shop.example"}));
  // No match is an empty list with status 200, not a 404.
  EXPECT_EQ(names("/v1/domains?query=%20nothing", "domain"), List{});
  EXPECT_EQ(names("/v1/domains/example.com/aliases?query=SAL", "alias"), List{"sales"});
  EXPECT_EQ(names("/v1/domains/example.com/aliases?query=e", "alias"),
            (List{"hello", "sales", "orders", "newsletter"}));

  Answer bad = sandbox.get("/v1/domains?receiving_ready=yes");
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(bad.fields(), std::vector<std::string>{"receiving_ready"});
}

}  // namespace
}  // namespace odx::sandbox::testing
