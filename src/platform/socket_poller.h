// Which of a set of sockets are ready, and a wake-up that any thread may ring: epoll on Linux,
// select on Windows. Beside the poller, what the transfer engine does to a socket of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace odx::platform {

// A socket as the system numbers it: a file descriptor, or Windows' SOCKET.
#ifdef _WIN32
using Socket = std::uintptr_t;
#else
using Socket = int;
#endif

// What a socket is watched for, and what it is ready for.
enum SocketEvents : unsigned {
  socketReadable = 1,
  socketWritable = 2,
  socketFailed = 4,  // reported only: an error or a hang-up
};

// Shuts down the socket's connection in both directions: from then on every read and write on
// it fails or ends at once, also one that another thread is making, however fast the peer
// sends. The socket stays open until it is closed. Any thread may call it.
void shutDownSocket(Socket socket);

void closeSocket(Socket socket);

class SocketPoller {
 public:
  SocketPoller();
  ~SocketPoller();
  SocketPoller(const SocketPoller&) = delete;
  SocketPoller& operator=(const SocketPoller&) = delete;

  // Whether the system gave what the poller needs; when not, it must not be used.
  bool ready() const;

  // Watches the socket for the events (socketReadable, socketWritable or both), or changes what
  // it is watched for. fresh tells that the caller has not watched this socket before: a socket
  // whose number is that of a closed one is new, whatever the poller remembers of the number.
  void watch(Socket socket, unsigned events, bool fresh);
  // Stops watching it; harmless when the socket is closed already.
  void unwatch(Socket socket);

  // Ends the current or the next wait early. Any thread may call it.
  void wake();

  // Waits up to timeout for ready sockets or a wake-up and calls onReady(socket, events) for
  // each ready socket. onReady may watch and unwatch sockets.
  void wait(std::chrono::milliseconds timeout,
            const std::function<void(Socket, unsigned)>& onReady);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace odx::platform
