/*
 * Pins down how Session turns an HTTP answer into either a body or an error that carries a
 * Problem. Each row of a table holds a reply and what should come of it; the loop gives the row a
 * route of its own, reads it through one shared session and compares. A usable problem body
 * supplies the error's text, while other failures get a text made from the status.
 */
#include "httpapi/session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "httpapi/session_fixtures.h"

namespace odx::httpapi {
namespace {

using testlib::Reply;

TEST_F(SessionTest, AnswersBecomeBodiesOrProblems) {
  // Every member has a default, so a row names only what it is about. A row without a body expects
  // a failure, and its code and field errors must be empty unless given.
  struct Case {
    std::string name{};
    Reply reply{};
    std::optional<std::string> body{};  // success
    std::string error{};                // failure text
    int64_t status = 0;
    std::string code{};
    std::vector<std::pair<std::string, std::string>> fieldErrors{};
  };
  // The fallback is all or nothing: with an empty detail, the code "invalid" and the field error
  // in that body are dropped as well, and only the status remains. The same goes for errors of the
  // wrong type, even though the detail beside it is readable.
  const Case cases[] = {
      {.name = "success returns the body as sent",
       .reply = {200, R"({"b": 1.0, "a":2})"},
       .body = R"({"b": 1.0, "a":2})"},
      {.name = "an empty success body", .reply = {204, ""}, .body = ""},
      {.name = "a redirect without a target is an answer", .reply = {302, "x"}, .body = "x"},
      {.name = "problem with field errors",
       .reply = {422,
                 R"({"status":422,"code":"invalid","detail":"Check the fields.","errors":)"
                 R"([{"field":"alias","detail":"is taken"},{"field":"to","detail":"is empty"}]})"},
       .error = "Check the fields.",
       .status = 422,
       .code = "invalid",
       .fieldErrors = {{"alias", "is taken"}, {"to", "is empty"}}},
      {.name = "problem without a status keeps the answer's",
       .reply = {403, R"({"detail":"Your plan has no room."})"},
       .error = "Your plan has no room.",
       .status = 403},
      {.name = "empty detail with field errors",
       .reply = {422, R"({"status":422,"code":"invalid","detail":"",)"
                      R"("errors":[{"field":"alias","detail":"is taken"}]})"},
       .error = "The API answered 422 Unprocessable Entity.",
       .status = 422},
      {.name = "HTML page",
       .reply = {404, "<html><body>Not here</body></html>", {{"Content-Type", "text/html"}}},
       .error = "The API answered 404 Not Found.",
       .status = 404},
      {.name = "empty body",
       .reply = {502, ""},
       .error = "The API answered 502 Bad Gateway.",
       .status = 502},
      {.name = "a problem of the wrong shape",
       .reply = {500, R"({"detail":"Broken.","errors":"many"})"},
       .error = "The API answered 500 Internal Server Error.",
       .status = 500},
      {.name = "JSON that is not an object",
       .reply = {400, "[]"},
       .error = "The API answered 400 Bad Request.",
       .status = 400},
  };

  Session session = open();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A path per row, /case/0, /case/1 and on, keeps each reply apart from the others.
    std::string path = "/case/" + std::to_string(n++);
    server_.on("GET", path).reply(c.reply);
    auto answer = session.Read(path);
    if (c.body) {
      ASSERT_TRUE(answer) << answer.error().text();
      EXPECT_EQ(*answer, *c.body);
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), c.error);
    const Problem* problem = answer.error().problem();
    ASSERT_NE(problem, nullptr);
    // The error's text and the problem's Detail are the same, also where the text was made from
    // the status.
    EXPECT_EQ(problem->Detail, c.error);
    EXPECT_EQ(problem->Status, c.status);
    EXPECT_EQ(problem->Code, c.code);
    // Flattened into pairs so that one comparison covers the number, order and content of the
    // field errors.
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& e : problem->Errors) fields.emplace_back(e.Field, e.Detail);
    EXPECT_EQ(fields, c.fieldErrors);
  }
}

}  // namespace
}  // namespace odx::httpapi
