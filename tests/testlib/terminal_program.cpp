/*
 * Forks a child onto a new pseudo-terminal, execs the program there and keeps the controlling end,
 * through which keys are written and output is read. The constructor sets pid_ and controller_,
 * which the other methods rely on; the destructor kills and reaps the child, then closes the
 * terminal. Output is consumed as it is read, so a readUntil() call starts from an empty string.
 */
#include "testlib/terminal_program.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace odx::testlib {

TerminalProgram::TerminalProgram(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& environment,
                                 const std::string& folder, int rows, int columns) {
  // Everything the child needs is made before the fork: after it, the child of a process with
  // threads may only change folder and exec.
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> entries = environment;
  // These point into the strings of words and entries, so neither vector may change from here on;
  // execve needs the closing null pointers.
  std::vector<char*> argv, envp;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);

  pid_ = ::forkpty(&controller_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    // A relative program path is resolved after the chdir, so against folder, and execve does not
    // search PATH.
    if (::chdir(folder.c_str()) == 0) ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid_ < 0) ADD_FAILURE() << "forkpty failed";
}

TerminalProgram::~TerminalProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (controller_ >= 0) ::close(controller_);
}

void TerminalProgram::type(std::string_view keys) const {
  ASSERT_EQ(::write(controller_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

std::string TerminalProgram::readUntil(const std::function<bool(std::string_view)>& done,
                                       std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string shown;
  while (!done(shown) && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{controller_, POLLIN, 0};
    // Waits of at most 100 ms bring the loop back to its deadline even when nothing is shown.
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(controller_, buffer, sizeof buffer);
    // The program has ended and closed the terminal.
    if (n <= 0) break;
    shown.append(buffer, static_cast<size_t>(n));
  }
  return shown;
}

std::string TerminalProgram::readUntil(std::string_view text, std::chrono::milliseconds limit) {
  return readUntil([text](std::string_view shown) { return shown.find(text) != shown.npos; },
                   limit);
}

}  // namespace odx::testlib
