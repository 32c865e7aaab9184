// A program run as a user at a terminal runs it: in a session of its own, on a pseudo-terminal
// that is its controlling terminal and all three of its standard streams. For interactive
// shells and what they start.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace odx::testlib {

class TerminalProgram {
 public:
  // Starts program with exactly the environment given ("NAME=value" entries) in the folder, on a
  // terminal of rows by columns. A program that cannot start fails the test.
  TerminalProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment, const std::string& folder,
                  int rows = 50, int columns = 200);
  // Kills the program if it still runs, and waits for it.
  ~TerminalProgram();
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  // Types the keys, as a user at the terminal would.
  void type(std::string_view keys) const;

  // Reads what the terminal shows until done holds for what was read since the last call, or
  // the limit passes; returns what was read. The limit only bounds a program that never shows
  // it: a test goes on as soon as it comes.
  std::string readUntil(const std::function<bool(std::string_view shown)>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Reads until the text appears.
  std::string readUntil(std::string_view text,
                        std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  int controller_ = -1;
};

}  // namespace odx::testlib
