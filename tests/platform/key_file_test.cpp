#include "platform/key_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/key_file_names.h"
#include "platform/paths.h"

namespace odx::platform {
namespace {

// A folder of the test's own under the system's temporary folder, named with characters that
// only a UTF-8-aware path survives, removed at the end.
class KeyFileStorage : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() /
              pathFromUtf8("ondrix-kéy-" + std::to_string(random()));
    path_ = utf8FromPath(folder_ / "ondrix" / "api-key");
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::vector<std::string> namesInFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "ondrix")) {
      names.push_back(utf8FromPath(entry.path().filename()));
    }
    return names;
  }

  std::filesystem::path folder_;
  std::string path_;
};

TEST_F(KeyFileStorage, WritesTheFolderAndReplacesTheFileWhole) {
  EXPECT_EQ(readKeyFile(path_, 1024).value(), std::nullopt);
  ASSERT_TRUE(writeKeyFile(path_, "first\n").has_value());
  EXPECT_EQ(readKeyFile(path_, 1024).value(), "first\n");

  // A copy that a killed save left beside the key long ago goes with the next save; a young
  // one may be a running save's, about to be renamed into place, and stays.
  const auto folder = pathFromUtf8(path_).parent_path();
  std::ofstream(folder / ".api-key.Ab12Cd") << "stale\n";
  std::filesystem::last_write_time(
      folder / ".api-key.Ab12Cd",
      std::filesystem::file_time_type::clock::now() - staleCopyAge - std::chrono::minutes(1));
  std::ofstream(folder / ".api-key.Young1") << "running\n";
  ASSERT_TRUE(writeKeyFile(path_, "second\n").has_value());
  EXPECT_EQ(readKeyFile(path_, 1024).value(), "second\n");
  std::vector<std::string> names = namesInFolder();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".api-key.Young1", "api-key"}));
}

TEST_F(KeyFileStorage, RemovingTwiceSucceeds) {
  ASSERT_TRUE(writeKeyFile(path_, "key\n").has_value());
  EXPECT_TRUE(removeKeyFile(path_).has_value());
  EXPECT_TRUE(removeKeyFile(path_).has_value());
  EXPECT_EQ(readKeyFile(path_, 1024).value(), std::nullopt);
}

TEST_F(KeyFileStorage, RefusesAFolderAndAnOversizedFile) {
  std::filesystem::create_directories(pathFromUtf8(path_));
  auto folder = readKeyFile(path_, 1024);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().text(), "Couldn't read the key: " + path_ + " is a folder, not a file.");

  std::filesystem::remove(pathFromUtf8(path_));
  ASSERT_TRUE(writeKeyFile(path_, std::string(2048, 'k')).has_value());
  auto large = readKeyFile(path_, 1024);
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().text(),
            "Couldn't read the key: " + path_ + " holds more than 1 KiB, more than a key.");
}

}  // namespace
}  // namespace odx::platform
