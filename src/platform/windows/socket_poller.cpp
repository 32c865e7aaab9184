// select serves as many sockets as FD_SETSIZE, set here before winsock2.h reads it; the engine
// opens a few dozen connections at most.
#define FD_SETSIZE 1024
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include "platform/socket_poller.h"

#include <map>
#include <vector>

namespace odx::platform {

void shutDownSocket(Socket socket) {
  shutdown(socket, SD_BOTH);
}

void closeSocket(Socket socket) {
  closesocket(socket);
}

// select over the watched sockets, as curl itself waits on Windows (WSAPoll misses failed
// connections on older Windows 10), and a UDP socket on the loopback address that sends itself
// a byte as the wake-up.
struct SocketPoller::State {
  bool started = false;
  SOCKET wake = INVALID_SOCKET;
  std::map<Socket, unsigned> watched;  // the events asked for each
};

SocketPoller::SocketPoller() : state_(std::make_unique<State>()) {
  WSADATA data;
  state_->started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  if (!state_->started) return;
  SOCKET wake = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (wake == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  u_long nonBlocking = 1;
  if (bind(wake, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(wake, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      connect(wake, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ioctlsocket(wake, FIONBIO, &nonBlocking) != 0) {
    closesocket(wake);
    return;
  }
  state_->wake = wake;
}

SocketPoller::~SocketPoller() {
  if (state_->wake != INVALID_SOCKET) closesocket(state_->wake);
  if (state_->started) WSACleanup();
}

bool SocketPoller::ready() const {
  return state_->wake != INVALID_SOCKET;
}

void SocketPoller::watch(Socket socket, unsigned events, bool) {
  state_->watched[socket] = events;
}

void SocketPoller::unwatch(Socket socket) {
  state_->watched.erase(socket);
}

void SocketPoller::wake() {
  char byte = 1;
  // A full buffer already holds a wake-up.
  send(state_->wake, &byte, 1, 0);
}

void SocketPoller::wait(std::chrono::milliseconds timeout,
                        const std::function<void(Socket, unsigned)>& onReady) {
  fd_set readable, writable, failed;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(state_->wake, &readable);
  for (auto [socket, events] : state_->watched) {
    if (events & socketReadable) FD_SET(socket, &readable);
    if (events & socketWritable) FD_SET(socket, &writable);
    FD_SET(socket, &failed);
  }
  timeval limit{static_cast<long>(timeout.count() / 1000),
                static_cast<long>(timeout.count() % 1000 * 1000)};
  if (select(0, &readable, &writable, &failed, &limit) <= 0) return;
  if (FD_ISSET(state_->wake, &readable)) {
    char bytes[64];
    while (recv(state_->wake, bytes, sizeof bytes, 0) > 0) {
    }
  }
  // onReady may change what is watched: what is ready is gathered first.
  std::vector<std::pair<Socket, unsigned>> ready;
  for (auto [socket, events] : state_->watched) {
    unsigned now = 0;
    if (FD_ISSET(socket, &readable)) now |= socketReadable;
    if (FD_ISSET(socket, &writable)) now |= socketWritable;
    if (FD_ISSET(socket, &failed)) now |= socketFailed;
    if (now != 0) ready.emplace_back(socket, now);
  }
  for (auto [socket, events] : ready) onReady(socket, events);
}

}  // namespace odx::platform
