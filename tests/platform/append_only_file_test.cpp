#include "platform/append_only_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testlib/file_size_limit.h"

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

// Another user's: "nobody". Only root can give a file away.
constexpr uid_t kOtherUser = 65534;

// What the log would be opened on, and why it is refused. Nothing is opened for writing but a
// regular file of the user's own that no one else could have put there or could change.
TEST_F(AppendOnly, RefusesWhatAnotherUserCouldHavePutThereOrCouldChange) {
  const std::string log = path("audit.log");
  const std::string bashrc = path("home/.bashrc");
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string error;
    bool needsRoot = false;
    // The path the log is named by, when not the log's own.
    std::string opened = "";
  };
  const Case cases[] = {
      {"a named pipe, which would block the open",
       [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, "it is a named pipe, not a file."},
      {"a link to a device", [&] { fs::create_symlink("/dev/null", log); },
       "it is a device, not a file."},
      {"a folder", [&] { fs::create_directory(log); }, "it is a folder, not a file."},
      {"a file others can change",
       [&] {
         std::ofstream(log) << "old\n";
         ::chmod(log.c_str(), 0620);
       },
       "others can change it, so they could forge or remove its lines. If it is yours alone, "
       "run: chmod go-w " +
           log},
      {"a file in a folder others can change", [&] { ::chmod(folder_.c_str(), 0777); },
       "others can change the folder " + folder_.string() +
           ", so they could put another file in the log's place. Name a file in a folder of your "
           "own, or if the folder is yours, run: chmod go-w " +
           folder_.string()},
      {"a link of the user's own in a folder others can change",
       [&] {
         fs::create_directories(folder_ / "shared");
         ::chmod((folder_ / "shared").c_str(), 01777);
         fs::create_symlink(log, folder_ / "shared" / "audit.log");
       },
       "others can change the folder " + (folder_ / "shared").string() +
           ", so they could put another file in the log's place. Name a file in a folder of your "
           "own, or if the folder is yours, run: chmod go-w " +
           (folder_ / "shared").string()},
      {"a file of another user's",
       [&] {
         std::ofstream(log) << "theirs\n";
         ASSERT_EQ(::chown(log.c_str(), kOtherUser, kOtherUser), 0);
       },
       "it belongs to another user, who could change what it records. Name a file of your own, "
       "or if it is yours, run: sudo chown root " +
           log,
       true},
      {"another user's link to a file of the user's",
       [&] {
         fs::create_symlink(bashrc, log);
         ASSERT_EQ(::lchown(log.c_str(), kOtherUser, kOtherUser), 0);
       },
       log + " is a link that belongs to another user, so it may lead to any file of yours. Name "
             "the log itself.",
       true},
      {"another user's link to a folder of the user's, on the way to the log",
       [&] {
         fs::create_directories(folder_ / "theirs");
         ASSERT_EQ(::chown((folder_ / "theirs").c_str(), kOtherUser, kOtherUser), 0);
         fs::create_symlink(folder_ / "home", folder_ / "theirs" / "logs");
         ASSERT_EQ(::lchown((folder_ / "theirs" / "logs").c_str(), kOtherUser, kOtherUser), 0);
       },
       (folder_ / "theirs" / "logs").string() +
           " is a link that belongs to another user, so it may lead to any file of yours. Name "
           "the log itself.",
       true, (folder_ / "theirs" / "logs" / ".bashrc").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "home");
    ::chmod(folder_.c_str(), 0700);
    std::ofstream(bashrc) << "# mine\n";
    c.setup();
    const std::string opened = !c.opened.empty() ? c.opened
                               : c.name.find("in a folder others") != std::string::npos &&
                                       c.name.find("link") != std::string::npos
                                   ? (folder_ / "shared" / "audit.log").string()
                                   : log;
    // An open that blocked would hang the test: it runs aside, and a reader frees it.
    auto opening =
        std::async(std::launch::async, [&] { return platform::AppendOnlyFile::open(opened); });
    if (opening.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ::close(::open(log.c_str(), O_RDONLY | O_NONBLOCK));
      ADD_FAILURE() << "the open blocked";
    }
    auto file = opening.get();
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text(), c.error);
    EXPECT_EQ(read(bashrc), "# mine\n");
  }
}

// A link of the user's own leads to the log, which is made where it points.
TEST_F(AppendOnly, FollowsALinkOfTheUsersOwn) {
  fs::create_directories(folder_ / "logs");
  fs::create_symlink("logs/audit.log", folder_ / "audit.log");
  auto file = platform::AppendOnlyFile::open(path("audit.log"));
  ASSERT_TRUE(file) << file.error().text();
  ASSERT_TRUE(file->appendLine("one"));
  EXPECT_EQ(read(path("logs/audit.log")), "one\n");
}

// A line the disk has no room for is cut off again, so that the next line, from this process
// or another, starts on a line of its own. A limit on the file's size cuts the write short as a
// full disk would.
TEST_F(AppendOnly, ALineCutShortIsCutOffAgain) {
  const std::string log = path("audit.log");
  auto file = platform::AppendOnlyFile::open(log);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->appendLine("first"));
  auto cut =
      testlib::withFileSizeLimit(16, [&] { return file->appendLine(std::string(100, 'x')); });
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text(), "only 10 of 101 bytes were written");
  EXPECT_EQ(read(log), "first\n");

  auto next = platform::AppendOnlyFile::open(log);
  ASSERT_TRUE(next);
  ASSERT_TRUE(next->appendLine("next server"));
  EXPECT_EQ(read(log), "first\nnext server\n");
}

// A line that would begin at the limit on the file's size fails as one on a full disk does: the
// signal that such a write raises, which ends a process that does not handle it, does not end
// this one, whose change the line would have recorded may still want its answer.
TEST_F(AppendOnly, ALineAtTheLimitOnTheFilesSizeFailsWithoutEndingTheProcess) {
  const std::string log = path("audit.log");
  auto file = platform::AppendOnlyFile::open(log);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->appendLine("first"));
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_DFL);
        rlimit limit;
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 6;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto failed = file->appendLine("second");
        std::_Exit(!failed && failed.error().text() == "file too large" ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read(log), "first\n");
}

}  // namespace
}  // namespace odx
