#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/system.h"

namespace odx::platform {
namespace {

TEST(FileNameOf, TakesTheLastElementAsTheSystemSeparatesThem) {
  struct Case {
    std::string_view path;
    std::string_view posix;
    std::string_view windows;  // "\" separates too, and a drive is no part of the name
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf", "report.pdf"},
      {"/home/ana/report.pdf", "report.pdf", "report.pdf"},
      {"docs//", "docs", "docs"},
      {"a/b//", "b", "b"},
      {"/", "", ""},
      {R"(C:\Users\Ana\Invoice 7.pdf)", R"(C:\Users\Ana\Invoice 7.pdf)", "Invoice 7.pdf"},
      {R"(C:\Users\Ana\)", R"(C:\Users\Ana\)", "Ana"},
      {"C:report.pdf", "C:report.pdf", "report.pdf"},
      {R"(\\server\share\q.txt)", R"(\\server\share\q.txt)", "q.txt"},
      {R"(dir\sub/file.txt)", "file.txt", "file.txt"},
      {R"(a\b)", R"(a\b)", "b"},
  };
  const bool windows = systemName() == "windows";
  for (const Case& c : cases) {
    EXPECT_EQ(fileNameOf(c.path), windows ? c.windows : c.posix) << c.path;
  }
}

TEST(Utf8Path, KeepsEveryCharacterBothWays) {
  const std::string name = "Zoë/日本語 ✓.txt";
  EXPECT_EQ(utf8FromPath(pathFromUtf8(name)), name);
  EXPECT_EQ(utf8FromPath(pathFromUtf8(name).filename()), "日本語 ✓.txt");
  EXPECT_EQ(utf8FromPath(pathFromUtf8(name).parent_path()), "Zoë");
}

}  // namespace
}  // namespace odx::platform
