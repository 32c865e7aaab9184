// Golden files: what the program shows kept whole beside the tests that compare it (every help
// screen in help/, the assistant server's tool listing in mcp/), so that a change shows in
// review as a change to its file. After a change on purpose, write them again from the program
// as built, then review them with git diff:
//   ODX_UPDATE_HELP=1 build/tests/commands_test --gtest_filter='HelpScreens.*:MCP.ListsTheTools*'
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "testlib/files.h"

namespace odx::testing {

inline const std::filesystem::path kCommandTestsFolder =
    std::filesystem::path(ODX_SOURCE_DIR) / "tests" / "commands";

// Whether the golden files are to be written rather than compared: ODX_UPDATE_HELP=1.
inline bool updatingGoldenFiles() {
  const char* update = std::getenv("ODX_UPDATE_HELP");
  return update != nullptr && std::string_view(update) == "1";
}

// Fails unless file holds text; when updating, writes text to it instead.
inline void checkGoldenFile(const std::filesystem::path& file, const std::string& text) {
  if (updatingGoldenFiles()) {
    std::ofstream out(file, std::ios::binary);
    out << text;
    EXPECT_TRUE(out.flush()) << "cannot write " << file;
    return;
  }
  if (!std::filesystem::exists(file)) {
    ADD_FAILURE() << file << " is missing; ODX_UPDATE_HELP=1 writes it";
    return;
  }
  EXPECT_EQ(text, testlib::readFile(file)) << file << " differs; ODX_UPDATE_HELP=1 writes it again";
}

}  // namespace odx::testing
