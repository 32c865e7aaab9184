#include "platform/append_only_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace odx {
namespace {

namespace fs = std::filesystem;

class AppendOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "append-only-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  static std::string read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  static mode_t modeOf(const std::string& path) {
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  fs::path folder_;
};

TEST_F(AppendOnly, CreatesTheFileForTheUserAloneAndAddsToAnExistingOne) {
  // With nothing masked, the mode is the one asked for.
  mode_t mask = ::umask(0);
  auto created = platform::AppendOnlyFile::open(path("new.log"));
  ::umask(mask);
  ASSERT_TRUE(created) << created.error().text();
  EXPECT_EQ(modeOf(path("new.log")), 0600u);
  ASSERT_TRUE(created->appendLine("one"));
  ASSERT_TRUE(created->appendLine(""));
  EXPECT_EQ(read(path("new.log")), "one\n\n");

  std::ofstream(path("old.log")) << "kept\n";
  ::chmod(path("old.log").c_str(), 0640);
  auto existing = platform::AppendOnlyFile::open(path("old.log"));
  ASSERT_TRUE(existing);
  ASSERT_TRUE(existing->appendLine("added"));
  EXPECT_EQ(read(path("old.log")), "kept\nadded\n");
  EXPECT_EQ(modeOf(path("old.log")), 0640u);

  auto missing = platform::AppendOnlyFile::open(path("no-folder/x.log"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "no such file or directory");
}

// Processes that each opened the file append long lines to it: every line comes out whole.
TEST_F(AppendOnly, LinesOfSeveralProcessesNeverInterleave) {
  constexpr int kWriters = 4;
  constexpr int kLines = 100;
  constexpr size_t kLength = 100000;  // more than a pipe or a page takes at once
  std::string log = path("shared.log");
  auto appendAll = [&](char writer) {
    auto file = platform::AppendOnlyFile::open(log);
    if (!file) return false;
    std::string line(kLength, writer);
    for (int i = 0; i < kLines; ++i) {
      if (!file->appendLine(line)) return false;
    }
    return true;
  };
  std::vector<pid_t> children;
  for (int writer = 1; writer < kWriters; ++writer) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(appendAll(static_cast<char>('a' + writer)) ? 0 : 1);
    children.push_back(child);
  }
  EXPECT_TRUE(appendAll('a'));
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0);
  }

  std::istringstream lines(read(log));
  std::map<char, int> counted;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.size(), kLength);
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "a line was cut";
    ++counted[line[0]];
  }
  EXPECT_EQ(counted.size(), static_cast<size_t>(kWriters));
  for (const auto& [writer, count] : counted) EXPECT_EQ(count, kLines) << writer;
}

}  // namespace
}  // namespace odx
