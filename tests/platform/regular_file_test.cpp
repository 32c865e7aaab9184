#include "platform/regular_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "platform/system.h"

namespace odx::platform {
namespace {

// What openFileOrPipe makes of the path: the first bytes read, or why it refused. An open or a
// read that never ended is given up after ten seconds, on a thread left behind.
std::string opened(const std::string& path) {
  auto outcome = std::make_shared<std::promise<std::string>>();
  std::future<std::string> done = outcome->get_future();
  std::thread([path, outcome] {
    auto file = openFileOrPipe(path);
    if (!file) {
      outcome->set_value(file.error().kind == FileProblem::Kind::notAFile
                             ? std::string(fileKindName(file.error().mode))
                             : "unreadable");
      return;
    }
    char buffer[16];
    size_t n = std::fread(buffer, 1, sizeof buffer, *file);
    std::fclose(*file);
    outcome->set_value(std::string(buffer, n));
  }).detach();
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "blocked";
  return done.get();
}

// Bodies and attachments are read from regular files and pipes only: a device may never end a
// read, or stand for no file at all.
TEST(OpenFileOrPipe, ReadsAFileAndRefusesFoldersAndDevices) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / pathFromUtf8("ondrix-open-file-or-pipé");
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "body.txt", std::ios::binary) << "Hello";
  EXPECT_EQ(opened(utf8FromPath(folder / "body.txt")), "Hello");
  EXPECT_EQ(opened(utf8FromPath(folder)), "a folder");
  EXPECT_EQ(opened(utf8FromPath(folder / "missing.txt")), "unreadable");
  std::filesystem::remove_all(folder);

  if (systemName() == "windows") {
    // NUL is a device, also with an extension. COM1 and AUX are serial ports, devices too
    // where there is one, and missing where there is none.
    for (std::string device : {"NUL", "nul.txt", "NUL:"}) {
      EXPECT_EQ(opened(device), "a device") << device;
    }
    for (std::string port : {"COM1", "AUX", "com1.log"}) {
      const std::string outcome = opened(port);
      EXPECT_TRUE(outcome == "a device" || outcome == "unreadable") << port << ": " << outcome;
    }
  } else {
    for (std::string device : {"/dev/null", "/dev/zero", "/dev/ptmx", "/dev/tty"}) {
      EXPECT_EQ(opened(device), "a device") << device;
    }
  }
}

}  // namespace
}  // namespace odx::platform
