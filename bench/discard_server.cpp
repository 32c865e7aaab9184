// A stand-in for the service's outbound queue that reads every request body and keeps none of
// it, for measuring what `ondrix send` itself holds in memory while it sends large attachments.
//
//   discard_server [--max-seconds 600]
//
// Listens for plain HTTP on 127.0.0.1 on a free port and prints "port N" on standard output
// once it accepts connections. Every request, whatever its path, is answered 202 with one
// queued log entry. At SIGINT, SIGTERM or after --max-seconds it stops and writes
// "discard_server: received N bytes in M requests" on standard error.

#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <thread>

namespace {

constexpr const char* kQueued =
    R"({"logs":[{"recipient":"guest@example.net","log_id":"log_discarded"}],"status":"queued"})";

}  // namespace

int main(int argc, char** argv) {
  long maxSeconds = 600;
  if (argc == 3 && std::string_view(argv[1]) == "--max-seconds") {
    maxSeconds = std::strtol(argv[2], nullptr, 10);
  } else if (argc != 1) {
    std::cerr << "usage: discard_server [--max-seconds N]\n";
    return 2;
  }

  // The signals are taken by this thread below; the server's threads never receive them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::atomic<uint64_t> bytes{0}, requests{0};
  httplib::Server server;
  server.set_payload_max_length(UINT64_MAX);
  auto discard = [&](const httplib::Request&, httplib::Response& res,
                     const httplib::ContentReader& reader) {
    reader([&](const char*, size_t length) {
      bytes += length;
      return true;
    });
    ++requests;
    res.status = 202;
    res.set_content(kQueued, "application/json");
  };
  server.Post("/.*", discard);
  server.Put("/.*", discard);

  int port = server.bind_to_any_port("127.0.0.1");
  if (port < 0) {
    std::cerr << "discard_server: cannot listen on 127.0.0.1\n";
    return 1;
  }
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::cout << "port " << port << std::endl;

  timespec limit{maxSeconds, 0};
  sigtimedwait(&stopSignals, nullptr, &limit);
  server.stop();
  serving.join();
  std::cerr << "discard_server: received " << bytes << " bytes in " << requests << " requests\n";
  return 0;
}
