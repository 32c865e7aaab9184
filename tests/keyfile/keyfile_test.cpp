/*
 * Exercises the functions that find, load, save and delete an API key kept in a file, against real
 * files in a temporary folder. Load takes the key from the environment first and then from the
 * file, and refuses a file whose owner, mode or type makes the key doubtful. Store writes a copy
 * under a temporary name and renames it over the old key, so a failed save leaves the old one
 * whole; Forget deletes the file. The fixture passes its own Environment object to Load, and the
 * effective user decides which cases can run.
 */
#include "keyfile/keyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testlib/file_size_limit.h"

namespace odx::keyfile {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as empty, so this can't tell a missing file from an empty one.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const fs::path& path, std::string_view content, mode_t mode) {
  // The stream is a temporary, closed and flushed at the end of this statement. The mode is set
  // afterwards because some tests want a file that its owner can't open.
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

mode_t modeOf(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Keeps the permission and special bits and drops the file type: 0100600 becomes 0600.
  return info.st_mode & 07777;
}

// A path as a regular expression that matches only itself.
std::string literally(const fs::path& path) {
  std::string pattern;
  for (char c : path.string()) {
    // The cast matters: isalnum on a negative char is undefined, and a path may hold bytes above
    // 0x7f. A dot becomes \. while / needs no escape.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// The order is whatever the folder yields, so sort the result before comparing more than one name.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Every test gets its own configuration folder, <tmp>/config, that does not exist yet, and an
// environment without ODX_API_KEY.
class KeyFileTest : public ::testing::Test {
 protected:
  KeyFileTest() : root_(makeRoot()), config_((root_ / "config").string()) {}

  ~KeyFileTest() override {
    // Tests narrow modes; the owner needs them back to clean up.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      // The iterator enters a folder only when it moves on, so a folder closed to its owner is
      // opened up just in time. Files need no change: deleting them takes rights on their folder
      // only.
      if (entry.is_directory()) ::chmod(entry.path().c_str(), 0700);
    }
    fs::remove_all(root_);
  }

  static fs::path makeRoot() {
    // mkdtemp replaces the six X in place with a unique ending, so it needs a writable buffer, and
    // makes the folder with mode 0700.
    std::string pattern = (fs::temp_directory_path() / "keyfile-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }

  // These paths follow root_, not config_: a test that changes config_ has to build its own paths.
  fs::path folder() const { return root_ / "config" / "ondrix"; }
  fs::path keyPath() const { return folder() / "api-key"; }

  // The key folder with a saved key in it, as an earlier `Store` would have left it.
  void saveOldKey(std::string_view content, mode_t mode = 0600) {
    fs::create_directories(folder());
    writeFile(keyPath(), content, mode);
  }

  // Load, where it is expected to succeed.
  LoadedKey loadKey() const {
    // On failure the test is marked as failed and goes on with an empty key.
    auto loaded = Load(environment_, config_);
    if (!loaded) {
      ADD_FAILURE() << loaded.error().text();
      return {};
    }
    return *loaded;
  }

  fs::path root_;
  std::string config_;
  Environment environment_;
};

TEST(KeyFilePath, FollowsTheConfigurationFolder) {
  struct Case {
    // nullopt leaves the variable unset, which must act like an empty one.
    std::optional<std::string> xdg, home;
    std::string want;
  };
  // XDG_CONFIG_HOME counts only when absolute; a relative or empty one falls back to .config under
  // HOME. Without a HOME either, the path is relative: ondrix/api-key. A slash at the end is not
  // doubled.
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/ondrix/api-key"},
      {"/cfg/", "/home/u", "/cfg/ondrix/api-key"},
      {"relative/cfg", "/home/u", "/home/u/.config/ondrix/api-key"},
      {"", "/home/u", "/home/u/.config/ondrix/api-key"},
      {std::nullopt, "/home/u/", "/home/u/.config/ondrix/api-key"},
      {std::nullopt, "", "ondrix/api-key"},
      {std::nullopt, std::nullopt, "ondrix/api-key"},
      {"relative/cfg", std::nullopt, "ondrix/api-key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "XDG_CONFIG_HOME=" << c.xdg.value_or("(unset)")
                                    << " HOME=" << c.home.value_or("(unset)"));
    Environment environment;
    if (c.xdg) environment.set("XDG_CONFIG_HOME", *c.xdg);
    if (c.home) environment.set("HOME", *c.home);
    EXPECT_EQ(Path(configFolder(environment)), c.want);
  }
}

TEST_F(KeyFileTest, EnvironmentKeyIsUsedAsSetAndTheFileIsLeftAlone) {
  saveOldKey("file-key\n", 0000);
  struct stat before;
  ASSERT_EQ(::stat(keyPath().c_str(), &before), 0);

  environment_.set("ODX_API_KEY", "  env key\t");
  LoadedKey loaded = loadKey();

  EXPECT_EQ(loaded.key, "  env key\t");
  EXPECT_EQ(loaded.source, "ODX_API_KEY");
  struct stat after;
  ASSERT_EQ(::stat(keyPath().c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  // Seconds and nanoseconds both, as a rewrite within the same second would show only in the
  // latter.
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(readFile(keyPath()), "file-key\n");
}

TEST_F(KeyFileTest, EmptyEnvironmentKeyCountsAsUnset) {
  saveOldKey("file-key\n");
  environment_.set("ODX_API_KEY", "");
  LoadedKey loaded = loadKey();
  EXPECT_EQ(loaded.key, "file-key");
  EXPECT_EQ(loaded.source, keyPath().string());
}

TEST_F(KeyFileTest, FileContentIsTrimmed) {
  struct Case {
    std::string content, want;
  };
  // Blanks and line ends go from both ends only: "k 1 2" keeps its inner spaces. A file with
  // nothing else in it counts as no key, and then no source is named.
  const Case cases[] = {
      {"k-123\n", "k-123"}, {"k-123\r\n", "k-123"}, {" \tk-123 \r\n\n", "k-123"},
      {"k 1 2\n", "k 1 2"}, {"  \t\r\n", ""},       {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content));
    saveOldKey(c.content);
    LoadedKey loaded = loadKey();
    EXPECT_EQ(loaded.key, c.want);
    EXPECT_EQ(loaded.source, c.want.empty() ? "" : keyPath().string());
  }
}

TEST_F(KeyFileTest, MissingOrUnreadableFileIsNoKey) {
  LoadedKey missing = loadKey();
  EXPECT_EQ(missing.key, "");
  EXPECT_EQ(missing.source, "");

  if (::geteuid() == 0) return;  // root reads every file
  // Mode 0200 lets the owner write but not read. Load reports no key then, not an error.
  saveOldKey("k-123\n", 0200);
  LoadedKey unreadable = loadKey();
  EXPECT_EQ(unreadable.key, "");
  EXPECT_EQ(unreadable.source, "");
}

// Another user's: "nobody". Only root can give a file away.
constexpr uid_t kOtherUser = 65534;

TEST_F(KeyFileTest, LoadRefusesAKeyThatMayNotBeTheUsers) {
  const std::string me = ::geteuid() == 0 ? "root" : "";
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string error;
    bool needsRoot = false;
  };
  const std::string file = keyPath().string();
  const std::string dir = folder().string();
  // Writing is judged before reading: 0606 lets others do both, and the message is about change,
  // since a key that others can replace may not be the user's. The folder counts as well, because
  // whoever can write there can swap the file.
  const Case cases[] = {
      {"a file its group may change", [&] { ::chmod(keyPath().c_str(), 0620); },
       "Couldn't read the key: others can change " + file +
           ", so the key in it may not be yours. If it is, run: chmod 600 " + file},
      {"a file anyone may change", [&] { ::chmod(keyPath().c_str(), 0606); },
       "Couldn't read the key: others can change " + file +
           ", so the key in it may not be yours. If it is, run: chmod 600 " + file},
      {"a file anyone may read", [&] { ::chmod(keyPath().c_str(), 0644); },
       "Couldn't read the key: others can read " + file +
           ", so the key in it may no longer be secret. To keep it yours alone, run: chmod 600 " +
           file},
      {"a file its group may read", [&] { ::chmod(keyPath().c_str(), 0640); },
       "Couldn't read the key: others can read " + file +
           ", so the key in it may no longer be secret. To keep it yours alone, run: chmod 600 " +
           file},
      {"a folder its group may change", [&] { ::chmod(folder().c_str(), 0770); },
       "Couldn't read the key: others can change the folder " + dir +
           ", so the key in it may not be yours. If it is, run: chmod 700 " + dir},
      {"a file of another user's",
       [&] { ASSERT_EQ(::chown(keyPath().c_str(), kOtherUser, -1), 0); },
       "Couldn't read the key: " + file +
           " belongs to another user, so the key in it may not be yours. If it is, run: sudo "
           "chown " +
           me + " " + file,
       true},
      {"a folder of another user's",
       [&] { ASSERT_EQ(::chown(folder().c_str(), kOtherUser, -1), 0); },
       "Couldn't read the key: the folder " + dir +
           " belongs to another user, so the key in it may not be yours. If it is, run: sudo "
           "chown " +
           me + " " + dir,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    // Start from nothing each time, as the case before may have left other modes or owners.
    fs::remove_all(root_ / "config");
    saveOldKey("k-123\n");
    c.setup();
    auto loaded = Load(environment_, config_);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text(), c.error);
  }
}

TEST_F(KeyFileTest, FixCommandsInMessagesCanBePasted) {
  config_ = (root_ / "John's config").string();
  const fs::path file = root_ / "John's config" / "ondrix" / "api-key";
  fs::create_directories(file.parent_path());
  writeFile(file, "k-123\n", 0660);
  auto loaded = Load(environment_, config_);
  ASSERT_FALSE(loaded.has_value());
  // Inside single quotes a shell has no escape, so the apostrophe closes the quotes, follows as \'
  // and opens them again: John'\''s.
  EXPECT_THAT(loaded.error().text(), testing::EndsWith("run: chmod 600 '" + root_.string() +
                                                       "/John'\\''s config/ondrix/api-key'"));
}

TEST_F(KeyFileTest, LoadReadsOnlyARegularFileOfAtMost64KiB) {
  const std::string file = keyPath().string();
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string want;  // the key, or the error
  };
  // 65535 letters: with one line break the file is 65536 bytes, exactly 64 KiB, and loads; with
  // two it is 65537 and is refused, though both would trim to the same key. The limit is on the
  // file, not the key.
  const std::string largest((64 << 10) - 1, 'k');
  // A link is followed and its target judged, so one to a key file works and one to /dev/zero,
  // which never ends, is refused.
  const Case cases[] = {
      {"a folder", [&] { fs::create_directories(keyPath()); },
       "Couldn't read the key: " + file + " is a folder, not a file."},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(keyPath().c_str(), 0600), 0); },
       "Couldn't read the key: " + file + " is a named pipe, not a file."},
      {"a link to a device", [&] { fs::create_symlink("/dev/zero", keyPath()); },
       "Couldn't read the key: " + file + " is a device, not a file."},
      {"64 KiB and a byte", [&] { writeFile(keyPath(), largest + "\n\n", 0600); },
       "Couldn't read the key: " + file + " holds more than 64 KiB, more than a key."},
      {"64 KiB", [&] { writeFile(keyPath(), largest + "\n", 0600); }, largest},
      {"a link to a key elsewhere",
       [&] {
         writeFile(root_ / "elsewhere", "linked-key\n", 0600);
         fs::create_symlink(root_ / "elsewhere", keyPath());
       },
       "linked-key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "config");
    fs::remove(root_ / "elsewhere");
    fs::create_directories(folder());
    c.setup();
    // A read that blocked would hang the test: it runs aside, and a writer frees it.
    auto loading = std::async(std::launch::async, [this] { return Load(environment_, config_); });
    // Opening a pipe for reading waits for a writer. Should Load wait like that, opening and
    // closing a write end gives it an end of file, so that get() below returns and the test fails
    // instead of hanging. O_NONBLOCK keeps this open from waiting itself.
    if (loading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ::close(::open(keyPath().c_str(), O_WRONLY | O_NONBLOCK));
      ADD_FAILURE() << "Load blocked";
    }
    auto loaded = loading.get();
    EXPECT_EQ(loaded ? loaded->key : loaded.error().text(), c.want);
  }
}

TEST_F(KeyFileTest, AFolderLinkedElsewhereServesAsTheKeyFolder) {
  fs::create_directories(root_ / "dotfiles");
  ::chmod((root_ / "dotfiles").c_str(), 0700);
  fs::create_directories(root_ / "config");
  fs::create_directory_symlink(root_ / "dotfiles", folder());
  ASSERT_TRUE(Store(config_, "k-123").has_value());
  EXPECT_EQ(readFile(root_ / "dotfiles" / "api-key"), "k-123\n");
  EXPECT_EQ(loadKey().key, "k-123");
}

TEST_F(KeyFileTest, StoreRefusesAFolderOfAnotherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  saveOldKey("old-key\n");
  ASSERT_EQ(::chown(folder().c_str(), kOtherUser, -1), 0);
  auto stored = Store(config_, "new-key");
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().text(),
            "the folder " + folder().string() +
                " belongs to another user, so a key saved there would not be safe. If it is "
                "yours, run: sudo chown root " +
                folder().string());
  EXPECT_EQ(readFile(keyPath()), "old-key\n");
}

// Written more than ten minutes ago, a copy under a temporary name was left by a killed save;
// a younger one may be a running save's, about to be renamed into place.
TEST_F(KeyFileTest, CopiesLeftByKilledSavesAreDeleted) {
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::minutes(11);
  for (std::string operation : {"Store", "Forget"}) {
    SCOPED_TRACE(operation);
    saveOldKey("old-key\n");
    // A copy is known by .api-key. and six letters or digits. The first two match and go; "short"
    // has five, and "notes" lacks the prefix, so both stay although they are as old.
    for (std::string name : {".api-key.AbC123", ".api-key.x9Y8z7", ".api-key.short", "notes"}) {
      writeFile(folder() / name, "stale-key\n", 0600);
      fs::last_write_time(folder() / name, longAgo);
    }
    writeFile(folder() / ".api-key.Fresh1", "running-save\n", 0600);
    auto done = operation == "Store" ? Store(config_, "new-key") : Forget(config_);
    ASSERT_TRUE(done.has_value()) << done.error().text();
    std::vector<std::string> left = namesIn(folder());
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = {".api-key.Fresh1", ".api-key.short", "notes"};
    // In byte order a dot sorts before letters, so api-key belongs third, between .api-key.short
    // and notes.
    if (operation == "Store") want.insert(want.begin() + 2, "api-key");
    EXPECT_EQ(left, want);
    fs::remove(folder() / ".api-key.Fresh1");
  }
}

TEST_F(KeyFileTest, StoreCreatesMissingFoldersForTheOwnerOnly) {
  config_ = (root_ / "a" / "b").string();
  const fs::path keyFolder = root_ / "a" / "b" / "ondrix";

  ASSERT_TRUE(Store(config_, "k-123").has_value());

  EXPECT_EQ(readFile(keyFolder / "api-key"), "k-123\n");
  EXPECT_EQ(modeOf(keyFolder / "api-key"), 0600u);
  for (const fs::path& made : {root_ / "a", root_ / "a" / "b", keyFolder}) {
    EXPECT_EQ(modeOf(made), 0700u) << made;
  }
  EXPECT_THAT(namesIn(keyFolder), testing::ElementsAre("api-key"));
  LoadedKey loaded = loadKey();
  EXPECT_EQ(loaded.key, "k-123");
  EXPECT_EQ(loaded.source, (keyFolder / "api-key").string());
}

TEST_F(KeyFileTest, StoreReplacesAnOldFileAndNarrowsItsMode) {
  // Longer than the new key, so a write over the old bytes that left the rest in place would show.
  saveOldKey("old-key-that-is-longer\n", 0644);
  ASSERT_EQ(::chmod(folder().c_str(), 0755), 0);

  ASSERT_TRUE(Store(config_, "new").has_value());

  EXPECT_EQ(readFile(keyPath()), "new\n");
  EXPECT_EQ(modeOf(keyPath()), 0600u);
  EXPECT_EQ(modeOf(folder()), 0700u);  // closed to others, like a folder that Store makes
  EXPECT_THAT(namesIn(folder()), testing::ElementsAre("api-key"));
}

// Root ignores modes, so as root the call runs in a child that has become "nobody".
std::string storeWithoutPrivileges(std::string_view key, const fs::path& root) {
  if (::geteuid() != 0) {
    auto stored = Store((root / "config").string(), key);
    return stored ? "" : stored.error().text();
  }
  // "nobody" must reach the key folder, its own, to be refused there.
  ::chmod(root.c_str(), 0755);
  ::chmod((root / "config").c_str(), 0755);
  if (::chown((root / "config" / "ondrix").c_str(), 65534, 65534) != 0) return "chown failed";
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  // The child leaves through _exit, so it runs neither the rest of the tests nor the fixture's
  // cleanup, which would delete the folder the parent still uses.
  if (child == 0) {
    ::close(fds[0]);
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    auto stored = Store((root / "config").string(), key);
    std::string text = stored ? "" : stored.error().text();
    if (::write(fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[256];
  // read returns 0 only when no write end is open, which is why the parent closed its own first.
  // The loop then ends as the child exits.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed";
  return text;
}

TEST_F(KeyFileTest, StoreIntoAnUnwritableFolderKeepsTheOldKey) {
  saveOldKey("old-key\n", 0644);
  // Store takes rights away from the folder but gives none back, so 0555 stays closed to writing.
  ASSERT_EQ(::chmod(folder().c_str(), 0555), 0);

  EXPECT_EQ(storeWithoutPrivileges("new-key", root_),
            "open " + keyPath().string() + ": permission denied");

  EXPECT_EQ(readFile(keyPath()), "old-key\n");
  EXPECT_THAT(namesIn(folder()), testing::ElementsAre("api-key"));
}

TEST_F(KeyFileTest, StoreFailingHalfwayKeepsTheOldKeyWhole) {
  saveOldKey("old-key\n");
  // A file size limit of 4 bytes makes the second write fail, as a full disk would.
  auto stored = testlib::withFileSizeLimit(4, [&] { return Store(config_, "a-much-longer-key"); });

  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().text(), "write " + keyPath().string() + ": file too large");
  // The new key and its line break are 18 bytes: the first write stops after 4 and the next fails.
  // The rename never comes, so the old file is untouched, and the copy is removed.
  EXPECT_EQ(readFile(keyPath()), "old-key\n");
  EXPECT_THAT(namesIn(folder()), testing::ElementsAre("api-key"));
}

TEST_F(KeyFileTest, StoreReportsWhatBlocksThePath) {
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string wantPattern;
  };
  const fs::path config = root_ / "config";
  // A temporary name ends in six characters that can't be foreseen, so the expected text is a
  // pattern, and the paths around it are escaped by literally().
  const Case cases[] = {
      {"a file where the configuration folder should be", [&] { writeFile(config, "", 0600); },
       "mkdir " + literally(config) + ": not a directory"},
      {"a folder where the key file should be",
       [&] { fs::create_directories(keyPath() / "inside"); },
       "rename " + literally(folder() / ".api-key.") + "[A-Za-z0-9]{6} " + literally(keyPath()) +
           ": is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(config);
    c.setup();

    auto stored = Store(config_, "k-123");

    ASSERT_FALSE(stored.has_value());
    EXPECT_THAT(stored.error().text(), testing::MatchesRegex(c.wantPattern));
    // In the first case there is no key folder to look into. In the second, api-key is the folder
    // in the way, and the copy must be gone.
    if (fs::is_directory(folder())) {
      EXPECT_THAT(namesIn(folder()), testing::ElementsAre("api-key"));
    }
  }
}

TEST_F(KeyFileTest, ForgetDeletesTheFileAndSucceedsAgain) {
  ASSERT_TRUE(Store(config_, "k-123").has_value());

  EXPECT_TRUE(Forget(config_).has_value());
  EXPECT_FALSE(fs::exists(keyPath()));
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_TRUE(Forget(config_).has_value());
  EXPECT_EQ(loadKey().key, "");
}

TEST_F(KeyFileTest, ForgetWithoutAnyFolderSucceeds) {
  writeFile(root_ / "config", "", 0600);  // not even a folder can hold a key there
  EXPECT_TRUE(Forget(config_).has_value());
}

TEST_F(KeyFileTest, ForgetReportsOtherFailures) {
  // Unlike a missing file, a folder in the key's place is an error, and Forget does not delete it.
  fs::create_directories(keyPath() / "inside");
  auto forgotten = Forget(config_);
  ASSERT_FALSE(forgotten.has_value());
  EXPECT_EQ(forgotten.error().text(), "remove " + keyPath().string() + ": is a directory");
}

// Adds nothing to the fixture; its own suite name lets a test filter select or skip these tests.
class ConcurrencyKeyFileTest : public KeyFileTest {};

// Saves at once each clean up the copies beside the key while the others have theirs there:
// every save succeeds, and the file holds one whole key of one of them.
TEST_F(ConcurrencyKeyFileTest, SavesAtTheSameTimeAllSucceed) {
  constexpr int saves = 20;
  constexpr int rounds = 25;
  // In the first round the folder doesn't exist yet, so the saves also compete to create it; later
  // rounds replace a key that is there.
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::future<std::string>> running;
    for (int i = 0; i < saves; ++i) {
      // i is copied, as the loop changes it while the save runs. The fixture outlives the saves
      // even if an ASSERT returns early: futures from std::async wait for their task when
      // destroyed.
      running.push_back(std::async(std::launch::async, [this, i] {
        auto stored = Store(config_, "key-" + std::to_string(i) + std::string(40, 'k'));
        return stored ? std::string() : stored.error().text();
      }));
    }
    for (auto& save : running) ASSERT_EQ(save.get(), "") << "round " << round;
    // Each key ends in exactly 40 k after its number, so a file that was cut short doesn't match.
    EXPECT_THAT(readFile(keyPath()), testing::MatchesRegex("key-[0-9]+k{40}\n"));
    EXPECT_THAT(namesIn(folder()), testing::ElementsAre("api-key"));
  }
}

TEST(CheckKey, RefusesControlCharacters) {
  struct Case {
    std::string key;
    bool ok;
  };
  // Refused are bytes below 0x20 and 0x7f; spaces, the bytes of UTF-8 letters and an empty key
  // pass. One key is built with its length, since a plain literal would end at the zero byte.
  const Case cases[] = {
      {"k-123_ABC", true},
      {" blanks around ", true},
      {"\xc3\xa9t\xc3\xa9", true},
      {"", true},
      {"k-123\n", false},
      {"k\r123", false},
      {"k\t123", false},
      {std::string("k\0", 2), false},
      {"k\x1f", false},
      {"k\x7f", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.key));
    auto checked = checkKey(c.key, "ODX_API_KEY");
    ASSERT_EQ(checked.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(checked.error().text(),
                "The API key from ODX_API_KEY holds a control character, such as a line break. "
                "Copy the key again without it.");
    }
  }
  auto fromFile = checkKey("a\nb", "/home/u/.config/ondrix/api-key");
  ASSERT_FALSE(fromFile.has_value());
  EXPECT_EQ(fromFile.error().text(),
            "The API key from /home/u/.config/ondrix/api-key holds a control character, such as "
            "a line break. Copy the key again without it.");
}

}  // namespace
}  // namespace odx::keyfile
