// ondrix-sandbox: serves the API in memory on a loopback address until SIGINT or SIGTERM;
// ondrix-sandbox deliver sends a test email into one that runs, and ondrix-sandbox publish-dns
// publishes a domain's DNS records in it.
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "sandbox/command_line.h"
#include "sandbox/server.h"

namespace {

void printError(const std::string& message) {
  fmt::print(stderr, "Error: {}\n", message);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace odx::sandbox;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto invocation = parseCommandLine(args, odx::platform::processEnvironment(), std::cout);
  if (!invocation) {
    printError(invocation.error().text());
    return 2;
  }
  if (invocation->deliver) return runDeliver(*invocation->deliver);
  if (invocation->publishDNS) return runPublishDNS(*invocation->publishDNS);
  if (!invocation->serve) return 0;
  const Options& options = *invocation->serve;

  // The signals are taken by one thread with sigwait, so stopping needs no work inside a
  // signal handler. They are blocked before any other thread starts, and threads inherit it.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // A client that hangs up mid-answer must not end the process.
  signal(SIGPIPE, SIG_IGN);

  std::mutex logMutex;
  auto log = [&logMutex](std::string_view line) {
    std::lock_guard lock(logMutex);
    fmt::print(stderr, "{}\n", line);
  };

  try {
    Server server(options, log);
    auto port = server.bind();
    if (!port) {
      printError(port.error().text());
      return 1;
    }
    std::string url = server.baseURL();
    fmt::print("ondrix-sandbox serving {} with API key {}\n", url, server.key());
    fmt::print("Point ondrix at it with:\n  export ODX_API_URL={} ODX_API_KEY={}\n", url,
               server.key());
    fmt::print("Then try: ondrix overview\nStop it with Ctrl+C.\n");
    std::fflush(stdout);

    std::thread signals([&server, stopSignals] {
      int received = 0;
      sigwait(&stopSignals, &received);
      server.stop();
    });
    server.run();
    // When the server stopped on its own, the signal thread is still waiting: wake it.
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
  } catch (const std::exception& e) {
    printError(e.what());
    return 1;
  }
  return 0;
}
