// The watch over the engine's thread: it cuts the connections off only when the thread has spent
// the stall limit inside one call of curl with nothing arriving, never sooner.
#include "httpapi/stall_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace odx::httpapi {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using WatchClock = std::chrono::steady_clock;

// A socket of a connected local pair, for the watch to cut off; reading it shows whether it did.
class WatchedSocket {
 public:
  WatchedSocket() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends_), 0); }
  ~WatchedSocket() {
    close(ends_[0]);
    close(ends_[1]);
  }
  int socket() const { return ends_[0]; }
  // Its connection shut down, a read ends at once; before, nothing is there to read.
  bool cutOff() const {
    char byte;
    return recv(ends_[0], &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int ends_[2] = {-1, -1};
};

// Calls f every few milliseconds for the time given.
template <typename F>
void during(WatchClock::duration time, F f) {
  for (auto end = WatchClock::now() + time; WatchClock::now() < end;) {
    f();
    std::this_thread::sleep_for(milliseconds(10));
  }
}

TEST(ConcurrencyStallWatch, CutsOffOnlyAThreadHeldInOneCallWithNothingArriving) {
  constexpr seconds limit(1);
  WatchedSocket connection;
  StallWatch watch;
  watch.start();
  watch.opened(connection.socket());
  watch.follow(limit);

  // Held in one call for longer than the limit, while answer bytes arrive.
  watch.entering(WatchClock::now());
  during(limit * 3 / 2, [&] { watch.arrived(WatchClock::now()); });
  watch.left();
  EXPECT_FALSE(connection.cutOff());

  // Between calls, however long nothing arrives.
  during(limit * 3 / 2, [] {});
  EXPECT_FALSE(connection.cutOff());

  // Held with nothing arriving: cut off once the limit is up, and not before.
  const auto held = WatchClock::now();
  watch.entering(held);
  bool cut = false;
  while (!cut && WatchClock::now() - held < seconds(20)) {
    std::this_thread::sleep_for(milliseconds(10));
    cut = connection.cutOff();
  }
  const auto ended = WatchClock::now();
  watch.left();
  ASSERT_TRUE(cut) << "the watch never cut the connection off";
  EXPECT_GE(ended - held, limit);
  EXPECT_GE(watch.lastCutOff() - held, limit);
}

}  // namespace
}  // namespace odx::httpapi
