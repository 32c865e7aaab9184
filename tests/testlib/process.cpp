#include "testlib/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace odx::testlib {

namespace {

std::vector<std::string> childEnvironment(const EnvChanges& changes) {
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    size_t eq = text.find('=');
    if (eq != std::string::npos) vars[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
    read = fds[0];
    write = fds[1];
  }
};

// Starts the program with the three pipes as its standard streams; returns its pid.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env,
            Pipe& in, Pipe& out, Pipe& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write, 2);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = childEnvironment(env);
  auto argvPointers = pointers(argv);
  auto envPointers = pointers(envp);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(),
                       envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in.read);
  ::close(out.write);
  ::close(err.write);
  if (rc != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  return pid;
}

int exitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// The file in which the launcher leaves a run's figures; gone with this object.
struct UsageFile {
  std::string path = (std::filesystem::temp_directory_path() / "ondrix-usage-XXXXXX").string();
  UsageFile() {
    int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
    ::close(fd);
  }
  ~UsageFile() { ::unlink(path.c_str()); }
  UsageFile(const UsageFile&) = delete;
  UsageFile& operator=(const UsageFile&) = delete;

  // The peak memory in KiB, the first of the launcher's figures; 0 when it wrote none.
  long peakKiB() const {
    long peak = 0;
    std::ifstream(path) >> peak;
    return peak;
  }
};

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, const EnvChanges& env,
                         std::chrono::milliseconds timeLimit) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // The program's own peak memory needs a small process to start it (peak_rss.cpp): one
  // started from here would count the test program's memory as its own. The launcher passes
  // the program its standard streams, its environment and its status.
  if (::access(program.c_str(), X_OK) != 0) {
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(errno));
  }
  UsageFile usage;
  std::vector<std::string> launch{usage.path, program};
  launch.insert(launch.end(), args.begin(), args.end());
  Pipe in, out, err;
  pid_t pid = spawn(ODX_PEAK_RSS, launch, env, in, out, err);
  ProcessResult result;
  bool killed = false;

  // Feed the input and drain both outputs together, so that no pipe fills up and stalls.
  size_t written = 0;
  int inFd = in.write;
  if (input.empty()) {
    ::close(inFd);
    inFd = -1;
  } else {
    // A blocking write of more than the pipe holds would wait for the child to read it all,
    // while the child may be waiting for us to read its output.
    ::fcntl(inFd, F_SETFL, ::fcntl(inFd, F_GETFL) | O_NONBLOCK);
  }
  std::array<pollfd, 3> fds{{{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {inFd, POLLOUT, 0}}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int wait = -1;
    if (timeLimit.count() > 0 && !killed) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(start + timeLimit - Clock::now());
      if (left.count() <= 0) {
        ::kill(pid, SIGTERM);  // the launcher ends the program with SIGKILL
        killed = true;
      } else {
        wait = static_cast<int>(left.count());
      }
    }
    if (::poll(fds.data(), fds.size(), wait) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      ssize_t n = (fds[2].revents & POLLOUT)
                      ? ::write(fds[2].fd, input.data() + written, input.size() - written)
                      : -1;
      if (n > 0) written += static_cast<size_t>(n);
      bool again = n < 0 && (errno == EAGAIN || errno == EINTR);
      if ((n <= 0 && !again) || written == input.size()) {
        ::close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  if (fds[2].fd >= 0) ::close(fds[2].fd);
  int waitStatus = 0;
  while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
  }
  result.status = exitStatus(waitStatus);
  result.peakKiB = usage.peakKiB();
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args, const EnvChanges& env) {
  Pipe in, out, err;
  // The server's log goes nowhere: nothing reads it, and a full pipe must not stall it.
  int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ::close(err.read);
  ::dup2(devNull, err.write);
  ::close(devNull);
  pid_ = spawn(program, args, env, in, out, err);
  ::close(in.write);
  stdout_ = out.read;
}

BackgroundProcess::~BackgroundProcess() {
  if (stdout_ >= 0) ::close(stdout_);
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string BackgroundProcess::firstLine(int timeoutSeconds) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{stdout_, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char c;
    ssize_t n = ::read(stdout_, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

}  // namespace odx::testlib
