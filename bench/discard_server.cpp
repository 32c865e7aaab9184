// A stand-in for the service's outbound queue that reads every request body and keeps none of
// it, for measuring what `ondrix send` itself holds in memory while it sends large attachments.
//
//   discard_server [--max-seconds 600]
//
// Listens for plain HTTP on 127.0.0.1 on a free port and prints "port N" on standard output
// once it accepts connections. Every POST or PUT, whatever its path, is read to its end and
// answered 202 with one queued log entry, and "discard_server: received N bytes" goes to
// standard error. It serves until it is stopped (SIGTERM, say) or --max-seconds have passed.

#include <httplib.h>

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

  httplib::Server server;
  server.set_payload_max_length(UINT64_MAX);
  auto discard = [](const httplib::Request&, httplib::Response& res,
                    const httplib::ContentReader& reader) {
    uint64_t bytes = 0;
    reader([&](const char*, size_t length) {
      bytes += length;
      return true;
    });
    std::cerr << "discard_server: received " << bytes << " bytes" << std::endl;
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

  std::this_thread::sleep_for(std::chrono::seconds(maxSeconds));
  server.stop();
  serving.join();
  return 0;
}
