// The transfer engine's guard against a server that holds its thread inside curl.
//
// curl (7.88 at least) reads an HTTP/2 connection for the transfer it serves until an answer
// byte for that transfer comes or the socket has nothing more to give, and checks the transfer's
// stall limit only after that read. Frames that carry no answer (PING, SETTINGS, WINDOW_UPDATE,
// PRIORITY, empty DATA, frames of unknown types, resets of streams already closed), sent faster
// than the thread takes them in, keep it inside that one call for as long as they come: no
// transfer of the engine moves on, and curl's stall limit never gets its turn. A slower build or
// a busier machine only makes the server's lead larger.
//
// The watch runs on a thread of its own. When the engine's thread has spent the shortest stall
// limit of the transfers in flight inside one call of curl, with no answer byte arriving for any
// transfer meanwhile, every transfer in flight has stalled that long: the watch cuts off every
// connection the engine has open (platform::shutDownSocket), so that curl's reads fail and the
// call returns, and the engine tells the transfers that fail from it as stalled. It knows the
// sockets from curl's callbacks for opening and closing them; the socket curl reads may not be
// among those it asked the engine to watch yet, when a transfer went from taking an idle
// connection to reading it within one call.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/socket_poller.h"

namespace odx::httpapi {

class StallWatch {
 public:
  using Time = std::chrono::steady_clock::time_point;

  StallWatch() = default;
  // Stops the thread.
  ~StallWatch();
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // Starts the thread unless it runs; throws std::system_error when it cannot.
  void start();

  // What the engine's thread tells the watch. A transfer with the stall limit went in flight, or
  // left it; a limit of zero (no limit) is not watched.
  void follow(std::chrono::seconds stallLimit);
  void release(std::chrono::seconds stallLimit);
  // The engine's thread is about to call curl, or has come back.
  void entering(Time now);
  void left();
  // An answer byte arrived for some transfer.
  void arrived(Time now);
  // curl has opened a socket for a connection, or is about to close one. (A socket that never
  // became a connection's, such as the loser of two attempts to connect, curl closes without a
  // word: its number stays in the set, and a cut-off, which comes only while a server holds the
  // engine's thread, reaches whatever socket has taken the number by then.)
  void opened(platform::Socket socket);
  void closing(platform::Socket socket);

  // When the watch last cut the connections off, or the clock's epoch if it never did. A
  // transfer that was in flight then and has had nothing arrive since was held up with the
  // others. Any thread may ask; one that has seen a read fail from the cut-off sees it.
  Time lastCutOff() const;

 private:
  void run();

  // When the engine's thread entered the call it is in, as ticks of the steady clock; 0 between
  // calls.
  std::atomic<Time::rep> callStarted_{0};
  std::atomic<Time::rep> lastArrival_{0};
  // Set before the sockets are shut down.
  std::atomic<Time::rep> lastCutOff_{0};
  std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  // How many transfers in flight have each stall limit: the shortest is the one watched.
  std::map<std::chrono::seconds, size_t> limits_;
  std::set<platform::Socket> open_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace odx::httpapi
