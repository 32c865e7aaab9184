/*
 * Checks that processEnvironment() returns a copy in UTF-8 that later changes to the process's
 * variables don't reach. Each test sets a variable, takes the copy and clears the variable before
 * its first check, so a failed check leaves no value behind.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/system.h"

namespace odx::platform {
namespace {

// Sets the process's variable to the UTF-8 value; an empty value unsets it on Windows.
void setVariable(const char* name, const char* value) {
#ifdef _WIN32
  // A path built from char8_t text is converted from UTF-8 whatever the code page.
  auto wide = [](const char* text) {
    return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text))).wstring();
  };
  _wputenv_s(wide(name).c_str(), wide(value).c_str());
#else
  ::setenv(name, value, 1);
#endif
}

TEST(ProcessEnvironment, CopiesTheVariablesAsTheyAreNowInUtf8) {
  setVariable("ODX_ENVIRONMENT_TEST", "a=b c Zoë ✓");
  Environment copied = processEnvironment();
  setVariable("ODX_ENVIRONMENT_TEST", "");
  EXPECT_EQ(copied.get("ODX_ENVIRONMENT_TEST"), "a=b c Zoë ✓");
  // get() answers "" here whether the variable was unset, as on Windows, or set to nothing.
  EXPECT_EQ(processEnvironment().get("ODX_ENVIRONMENT_TEST"), "");
}

TEST(ProcessEnvironment, WindowsNamesAreKeptInCapitals) {
  setVariable("Odx_Mixed_Case", "1");
  Environment copied = processEnvironment();
  setVariable("Odx_Mixed_Case", "");
  const bool windows = systemName() == "windows";
  EXPECT_EQ(copied.get("ODX_MIXED_CASE"), windows ? "1" : "");
  EXPECT_EQ(copied.get("Odx_Mixed_Case"), windows ? "" : "1");
}

}  // namespace
}  // namespace odx::platform
