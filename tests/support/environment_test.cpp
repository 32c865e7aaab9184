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
  environment.unset("MISSING");
  EXPECT_EQ(environment.get("A"), "2");
  EXPECT_EQ(environment.get("B"), "x=y");
  EXPECT_EQ(std::getenv("B"), nullptr);  // the process's own is left alone
}

TEST(Environment, OfProcessCopiesTheVariablesAsTheyAreNow) {
  ::setenv("ODX_ENVIRONMENT_TEST", "a=b c", 1);
  Environment copied = Environment::ofProcess();
  ::unsetenv("ODX_ENVIRONMENT_TEST");
  EXPECT_EQ(copied.get("ODX_ENVIRONMENT_TEST"), "a=b c");
  EXPECT_EQ(Environment::ofProcess().get("ODX_ENVIRONMENT_TEST"), "");
}

}  // namespace
}  // namespace odx
