#include "platform/socket_poller.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <unordered_map>

namespace odx::platform {

void shutDownSocket(Socket socket) {
  shutdown(socket, SHUT_RDWR);
}

void closeSocket(Socket socket) {
  close(socket);
}

// Linux's epoll, told of each change, and an eventfd as the wake-up: a wait costs the same
// however many sockets are watched.
struct SocketPoller::State {
  int epoll = epoll_create1(EPOLL_CLOEXEC);
  int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool ready = false;
  std::unordered_map<Socket, uint32_t> watched;  // the epoll events asked for each
};

SocketPoller::SocketPoller() : state_(std::make_unique<State>()) {
  if (state_->epoll < 0 || state_->wake < 0) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = state_->wake;
  state_->ready = epoll_ctl(state_->epoll, EPOLL_CTL_ADD, state_->wake, &event) == 0;
}

SocketPoller::~SocketPoller() {
  if (state_->epoll >= 0) close(state_->epoll);
  if (state_->wake >= 0) close(state_->wake);
}

bool SocketPoller::ready() const {
  return state_->ready;
}

void SocketPoller::watch(Socket socket, unsigned events, bool fresh) {
  epoll_event event{};
  if (events & socketReadable) event.events |= EPOLLIN;
  if (events & socketWritable) event.events |= EPOLLOUT;
  event.data.fd = socket;
  auto& asked = state_->watched[socket];
  // Every transfer on a shared connection tells its socket again; most change nothing.
  if (!fresh && asked == event.events) return;
  asked = event.events;
  int first = fresh ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (epoll_ctl(state_->epoll, first, socket, &event) != 0) {
    epoll_ctl(state_->epoll, fresh ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event);
  }
}

void SocketPoller::unwatch(Socket socket) {
  state_->watched.erase(socket);
  // Fails harmlessly when the socket is closed already: closing unwatches it.
  epoll_ctl(state_->epoll, EPOLL_CTL_DEL, socket, nullptr);
}

void SocketPoller::wake() {
  uint64_t one = 1;
  // A full counter already means "wake up"; nothing else can go wrong with an eventfd.
  (void)!write(state_->wake, &one, sizeof one);
}

void SocketPoller::wait(std::chrono::milliseconds timeout,
                        const std::function<void(Socket, unsigned)>& onReady) {
  std::array<epoll_event, 256> events;
  int count = epoll_wait(state_->epoll, events.data(), static_cast<int>(events.size()),
                         static_cast<int>(timeout.count()));
  for (int i = 0; i < count; ++i) {
    const epoll_event& event = events[static_cast<size_t>(i)];
    if (event.data.fd == state_->wake) {
      uint64_t rung;
      (void)!read(state_->wake, &rung, sizeof rung);
      continue;
    }
    unsigned ready = 0;
    if (event.events & EPOLLIN) ready |= socketReadable;
    if (event.events & EPOLLOUT) ready |= socketWritable;
    if (event.events & (EPOLLERR | EPOLLHUP)) ready |= socketFailed;
    onReady(event.data.fd, ready);
  }
}

}  // namespace odx::platform
