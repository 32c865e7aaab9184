// The built program: its banner, its log, its exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "sandbox_fixture.h"

// Starts the built ondrix-sandbox binary as a child process and checks what a user sees of it: its
// first line, an answer over HTTP, its log on standard error and its exit status. Program owns the
// child and two Pipes. A test may read the banner with readLine while the child runs, then takes
// standard error and the status from wait, and last the remaining output from restOfOutput. The
// last two read to end of file, so they return only once the child's ends of the pipes are closed.
extern char** environ;

namespace {

const std::string kProgram = std::string(ODX_BINARY_DIR) + "/ondrix-sandbox";

// Owns both ends of a pipe. An end that is closed becomes -1, so closing it again, as the
// destructor does after closeWrite, does nothing.
class Pipe {
 public:
  Pipe() {
    // O_CLOEXEC keeps these descriptors out of the child; the copies dup2 makes there as 1 and 2
    // don't inherit the flag and stay open.
    if (pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  int read() const { return fds_[0]; }
  int write() const { return fds_[1]; }
  void closeWrite() {
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  void closeRead() {
    if (fds_[0] >= 0) close(fds_[0]);
    fds_[0] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

// The program with its standard output and error on pipes; killed if a test leaves it running.
class Program {
 public:
  explicit Program(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_.write(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_.write(), 2);
    int rc = posix_spawn(&pid_, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + kProgram);
    // While the parent holds a write end, a read never meets end of file, and wait and
    // restOfOutput would block for good.
    out_.closeWrite();
    err_.closeWrite();
  }
  ~Program() {
    // A positive pid_ means the child hasn't been waited for; waitpid after the kill keeps it from
    // staying behind as a zombie.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // One line of standard output, waiting at most a few seconds for it.
  std::string readLine() {
    std::string line;
    char c;
    while (true) {
      pollfd p{out_.read(), POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      // Reading one byte at a time leaves what follows the newline in the pipe for restOfOutput.
      // End of file, like a timeout, returns what was read so far.
      if (::read(out_.read(), &c, 1) != 1 || c == '\n') break;
      line += c;
    }
    return line;
  }

  // Waits for the exit; returns the status and the whole of standard error.
  int wait(std::string& errors) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(err_.read(), buffer, sizeof buffer)) > 0) errors.append(buffer, n);
    int status = 0;
    waitpid(pid_, &status, 0);
    // The process is reaped and its number may be reused, so the destructor must not signal it.
    pid_ = -1;
    // A death by signal can't pass for a clean exit: SIGTERM, 15, gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Call it before wait, after which pid_ no longer names the child.
  void signal(int number) { kill(pid_, number); }

  std::string restOfOutput() {
    std::string rest;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out_.read(), buffer, sizeof buffer)) > 0) rest.append(buffer, n);
    return rest;
  }

 private:
  Pipe out_, err_;
  pid_t pid_ = -1;
};

TEST(SandboxProgram, PrintsItsBannerFirstAndStopsCleanly) {
  for (int stopSignal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(stopSignal);
    // Port 0 lets the system choose a free port, so the real one has to be read from the banner.
    Program program({"--listen", "127.0.0.1:0", "--seed", "empty"});
    std::string banner = program.readLine();
    // "ondrix-sandbox serving http://127.0.0.1:PORT/v1 with API key sbx_<32 hex digits>"
    const std::string start = "ondrix-sandbox serving http://127.0.0.1:";
    const std::string middle = "/v1 with API key ";
    size_t portEnd = banner.find(middle);
    ASSERT_TRUE(banner.starts_with(start) && portEnd != std::string::npos) << banner;
    // The start is 40 characters long, so with port 8725 portEnd is 44 and the text taken is the 4
    // characters from 40.
    std::string portText = banner.substr(start.size(), portEnd - start.size());
    std::string key = banner.substr(portEnd + middle.size());
    // The pattern is made as long as the text and so can't limit it; the bound of 5 does, which
    // keeps std::stoi below in range.
    ASSERT_TRUE(!portText.empty() &&
                odx::sandbox::testing::fitsPattern(portText, std::string(portText.size(), '9')) &&
                portText.size() <= 5)
        << banner;
    ASSERT_TRUE(odx::sandbox::testing::fitsPattern(key, "sbx_" + std::string(32, 'f'))) << banner;
    int port = std::stoi(portText);
    EXPECT_NE(port, 0);

    httplib::Client client("127.0.0.1", port);
    auto account = client.Get("/v1/account", {{"Authorization", "Bearer " + key}});
    ASSERT_TRUE(account);
    EXPECT_EQ(account->status, 200);
    EXPECT_NE(account->body.find("\"title\":\"Free\""), std::string::npos);

    program.signal(stopSignal);
    std::string errors;
    EXPECT_EQ(program.wait(errors), 0);
    std::string rest = program.restOfOutput();
    EXPECT_NE(rest.find("ODX_API_URL=http://127.0.0.1:" + std::to_string(port) +
                        "/v1 ODX_API_KEY=" + key),
              std::string::npos)
        << rest;
    // Comparing the whole text shows that the one request made one log line and that stopping
    // added nothing.
    EXPECT_EQ(errors, "GET /v1/account 200\n");
  }
}

TEST(SandboxProgram, ExitStatuses) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errorStart;
  };
  // Refused arguments end with 2. The deliver command to port 1 is well formed and fails only when
  // it tries to connect, so it ends with 1.
  std::vector<Case> cases = {
      {{"--help"}, 0, ""},
      {{"--listen", "0.0.0.0:0"}, 2, "Error: --listen takes only a loopback address"},
      {{"--bogus"}, 2, "Error: unknown flag: --bogus\n"},
      {{"deliver", "--cc", "x"}, 2, "Error: unknown flag: --cc\n"},
      {{"deliver", "--url", "http://127.0.0.1:1/v1", "--key", "k", "--from", "a@b.example", "--to",
        "c@example.com", "--subject", "s"},
       1,
       "Error: Couldn't reach the sandbox at 127.0.0.1:1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Program program(c.args);
    std::string errors;
    EXPECT_EQ(program.wait(errors), c.status);
    EXPECT_TRUE(errors.starts_with(c.errorStart)) << errors;
    // Any text starts with an empty errorStart, so success needs its own check that nothing was
    // written to standard error.
    if (c.status == 0) {
      EXPECT_TRUE(errors.empty());
      EXPECT_TRUE(program.restOfOutput().starts_with(
          "A local, in-memory stand-in for the ondrix API. It keeps its data until it stops.\n"));
    }
  }
}

TEST(SandboxProgram, ABusyPortEndsWithStatus1) {
  // The server holds its port until the test ends, so the program can't bind the same one.
  httplib::Server holder;
  int port = holder.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  Program program({"--listen", "127.0.0.1:" + std::to_string(port)});
  std::string errors;
  EXPECT_EQ(program.wait(errors), 1);
  EXPECT_TRUE(
      errors.starts_with("Error: Couldn't listen on 127.0.0.1:" + std::to_string(port) + ": "))
      << errors;
}

}  // namespace
