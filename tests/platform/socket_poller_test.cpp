/*
 * Checks that wake() ends a wait() well before its timeout, whether it comes during the wait or
 * ahead of it. No socket is added to the poller, so the callback must not run for the wake-up
 * itself.
 */
#include "platform/socket_poller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace odx::platform {
namespace {

TEST(SocketPoller, AWakeUpFromAnotherThreadEndsTheWait) {
  SocketPoller poller;
  ASSERT_TRUE(poller.ready());
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    poller.wake();
  });
  int calls = 0;
  poller.wait(std::chrono::seconds(20), [&](Socket, unsigned) { ++calls; });
  waker.join();
  // Ten seconds leaves a slow machine ample room after the 50 ms sleep, yet a missed wake-up,
  // which lasts the full 20, still fails.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(calls, 0);

  // A wake-up rung before the wait ends it at once too.
  poller.wake();
  const auto again = Clock::now();
  poller.wait(std::chrono::seconds(20), [&](Socket, unsigned) { ++calls; });
  EXPECT_LT(Clock::now() - again, std::chrono::seconds(10));
}

}  // namespace
}  // namespace odx::platform
