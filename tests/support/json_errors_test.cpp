/*
 * Checks how JSON values are named in messages and how the nlohmann library's error texts are
 * shortened. The kind is found from raw text and from a parsed value, and both must agree.
 */
#include "support/json_errors.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace odx {
namespace {

TEST(JsonKind, TextsAndValuesAgreeAndHaveTheirNames) {
  struct Case {
    std::string_view text;
    std::string_view name, withArticle;
  };
  const Case cases[] = {
      {"null", "null", "null"},          {"true", "boolean", "a boolean"},
      {"false", "boolean", "a boolean"}, {"-1.5e3", "number", "a number"},
      {"7", "number", "a number"},       {R"("s")", "string", "a string"},
      {"[1]", "array", "an array"},      {R"({"a":1})", "object", "an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const JsonKind kind = jsonKindOf(c.text);
    EXPECT_EQ(jsonKindOf(nlohmann::json::parse(c.text)), kind);
    EXPECT_EQ(kindName(kind), c.name);
    EXPECT_EQ(kindNameWithArticle(kind), c.withArticle);
  }
}

TEST(JsonLibraryReason, DropsTheLibrarysTagOnly) {
  std::string what;
  try {
    nlohmann::json unfinished = nlohmann::json::parse("{");
    what = unfinished.dump();
  } catch (const nlohmann::json::exception& e) {
    what = e.what();
  }
  // Had the parse not thrown, what would hold a dump without a tag, and the offset taken from it
  // below would mean nothing.
  ASSERT_TRUE(what.starts_with("[json.exception.parse_error.101] ")) << what;
  EXPECT_EQ(jsonLibraryReason(what), what.substr(what.find("] ") + 2));
  // Brackets alone are not enough: a tag that is not the library's stays in the text.
  EXPECT_EQ(jsonLibraryReason("[not ours] text"), "[not ours] text");
  EXPECT_EQ(jsonLibraryReason("plain"), "plain");
}

}  // namespace
}  // namespace odx
