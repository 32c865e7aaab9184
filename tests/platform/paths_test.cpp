/*
 * Checks how file names are split off, how paths pass to UTF-8 and back, and how the user's config
 * and cache folders are chosen. Where POSIX and Windows differ, a test carries the expected value
 * for both, and systemName() picks one at run time. The folder tests pass in an Environment built
 * on the spot, so the variables of the process running them are not the ones tested.
 */
#include "platform/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>

#include "platform/key_file.h"
#include "platform/system.h"

namespace odx::platform {
namespace {

TEST(FileNameOf, TakesTheLastElementAsTheSystemSeparatesThem) {
  struct Case {
    std::string_view path;
    std::string_view posix;
    std::string_view windows;  // "\" separates too, and a drive is no part of the name
  };
  // On POSIX a backslash is an ordinary character: a\b stays whole there and gives b on Windows.
  // Separators at the end are passed over first, so "a/b//" gives b, while "/" has no element left
  // and gives an empty name.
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
  // Mixes characters of two and three UTF-8 bytes, so a conversion through a narrow code page
  // would lose some of them.
  const std::string name = "Zoë/日本語 ✓.txt";
  EXPECT_EQ(utf8FromPath(pathFromUtf8(name)), name);
  EXPECT_EQ(utf8FromPath(pathFromUtf8(name).filename()), "日本語 ✓.txt");
  EXPECT_EQ(utf8FromPath(pathFromUtf8(name).parent_path()), "Zoë");
}

// A folder named by a relative path would be read from the current folder, so it names none:
// on Windows the folder Windows keeps in the user's profile is taken instead, elsewhere the one
// under $HOME.
TEST(UserFolders, ARelativeFolderInTheEnvironmentIsPassedOver) {
  const bool windows = systemName() == "windows";
  // C:Roaming has a drive but no root, and \Users\Ana\Local a root but no drive: Windows completes
  // both from the current folder or drive, so neither is absolute.
  Environment relative =
      windows ? Environment{{"APPDATA", R"(C:Roaming)"}, {"LOCALAPPDATA", R"(\Users\Ana\Local)"}}
              : Environment{{"XDG_CONFIG_HOME", "config"},
                            {"XDG_CACHE_HOME", "./cache"},
                            {"HOME", "/home/ana"}};
  auto config = userConfigFolder(relative);
  auto cache = userCacheFolder(relative);
  ASSERT_TRUE(config && cache);
  EXPECT_TRUE(pathFromUtf8(*config).is_absolute()) << *config;
  EXPECT_TRUE(pathFromUtf8(*cache).is_absolute()) << *cache;
  EXPECT_THAT(*config, ::testing::EndsWith(windows ? R"(\AppData\Roaming)" : "/home/ana/.config"));
  EXPECT_THAT(*cache, ::testing::EndsWith(windows ? R"(\AppData\Local)" : "/home/ana/.cache"));

  Environment absolute = windows ? Environment{{"APPDATA", R"(C:\Users\Ana\Roaming)"},
                                               {"LOCALAPPDATA", R"(\\server\share\Local)"}}
                                 : Environment{{"XDG_CONFIG_HOME", "/etc/ana"},
                                               {"XDG_CACHE_HOME", "/var/cache/ana"},
                                               {"HOME", "/home/ana"}};
  // An absolute value comes back unchanged, with nothing appended. A network share counts as
  // absolute without a drive letter.
  EXPECT_EQ(userConfigFolder(absolute), windows ? R"(C:\Users\Ana\Roaming)" : "/etc/ana");
  EXPECT_EQ(userCacheFolder(absolute), windows ? R"(\\server\share\Local)" : "/var/cache/ana");
}

}  // namespace
}  // namespace odx::platform
