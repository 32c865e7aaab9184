// The man pages the build writes: every one reads in man without a warning, and says what the
// command's help says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testlib/process.h"

namespace odx::testlib {
namespace {

using ::testing::HasSubstr;

const std::filesystem::path kManFolder = std::filesystem::path(ODX_BINARY_DIR) / "man";

ProcessResult man(const std::filesystem::path& page) {
  return runProcess(
      "/usr/bin/man", {"--warnings", "-l", page.string()}, "",
      {{"MANWIDTH", "100"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LANG", "C.UTF-8"}});
}

TEST(ManPages, EveryPageReadsWithoutWarnings) {
  ASSERT_TRUE(std::filesystem::is_directory(kManFolder)) << "the build writes " << kManFolder;
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kManFolder)) {
    SCOPED_TRACE(entry.path().filename().string());
    ++pages;
    ProcessResult shown = man(entry.path());
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.err, "");
    EXPECT_THAT(shown.out, HasSubstr("NAME"));
  }
  EXPECT_TRUE(std::filesystem::exists(kManFolder / "ondrix.1"));
  EXPECT_FALSE(std::filesystem::exists(kManFolder / "ondrix-help.1")) << "man is the help";
  EXPECT_GT(pages, 30);
}

TEST(ManPages, APageHoldsTheCommandsHelp) {
  ProcessResult shown = man(kManFolder / "ondrix-addresses-new.1");
  ASSERT_EQ(shown.status, 0) << shown.err;
  for (const char* part : {
           "ondrix-addresses-new - Create an alias that forwards to one or more destinations",
           "ondrix addresses new <address> <destination>... [flags]",
           "A destination is an email address, or an https:// URL that gets each email as a "
           "webhook.",
           "--important-only",
           "keep only important email, dropping newsletters and promotions",
           "-o, --output string",
           "text, or json for the API's answer (default \"text\")",
           "ondrix addresses new \"*@example.org\" you@example.net team@example.net",
           "ondrix-addresses(1)",
       }) {
    EXPECT_THAT(shown.out, HasSubstr(part));
  }
}

}  // namespace
}  // namespace odx::testlib
