/*
 * Exercises Environment as a plain value: built from pairs, then read, set and unset, with a
 * missing name reading like an empty one.
 */
#include "support/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace odx {
namespace {

TEST(Environment, UnsetAndEmptyReadAlikeAndChangesStayInTheValue) {
  Environment environment{{"A", "1"}, {"EMPTY", ""}};
  EXPECT_EQ(environment.get("A"), "1");
  EXPECT_EQ(environment.get("EMPTY"), "");
  EXPECT_EQ(environment.get("MISSING"), "");
  environment.set("A", "2");
  environment.set("B", "x=y");
  environment.unset("EMPTY");
  // Unsetting a name that was never set must be accepted.
  environment.unset("MISSING");
  EXPECT_EQ(environment.get("A"), "2");
  EXPECT_EQ(environment.get("B"), "x=y");
  EXPECT_EQ(std::getenv("B"), nullptr);  // the process's own is left alone
}

}  // namespace
}  // namespace odx
