// The transfer engine behind a Session: one curl multi handle driven by one thread, to which
// callers on any thread hand their transfers. Its connection cache lets sequential requests
// reuse one connection and lets concurrent https requests share one HTTP/2 connection. Where a
// server speaks only HTTP/1.1, each transfer in flight needs a connection of its own: the engine
// opens at most maxConnectionsPerHost to one host and queues the other transfers until one is
// free, so that thousands of requests at once never run out of file descriptors. A transfer waits
// for its turn as a Job, without a curl handle, which it is given only when admitted. The thread is
// told by the system which sockets are ready and lets curl look at those alone, so a thousand
// transfers side by side cost no more per event than one. A server that keeps the thread inside
// curl with frames that carry no answer cannot hold the transfers beyond their stall limit: a
// watch on a thread of its own cuts such connections off (stall_watch.h).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "httpapi/clock.h"
#include "httpapi/curl_library.h"
#include "httpapi/stall_watch.h"
#include "platform/socket_poller.h"

namespace odx::httpapi {

// Connections open at once to one host; HTTP/2 streams are not counted, only connections.
inline constexpr long maxConnectionsPerHost = 32;

// Transfers handed to curl at once; the engine holds later ones until earlier ones end. curl
// runs every transfer on a connection each time the connection's socket is ready, so with one
// HTTP/2 connection the cost of each event grows with the number in flight.
inline constexpr size_t maxTransfersInFlight = 1000;

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { curl().multi_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl().url_cleanup(url); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// Easy handles ready for another transfer. A reset handle keeps the buffers it has grown, so a
// request that takes one left by an ended transfer skips allocating and first touching a new
// one, which with a thousand requests in flight is a large part of what a request costs. As
// transfers take handles only when the engine admits them, the pool holds at most as many as
// run at once.
class HandlePool : public std::enable_shared_from_this<HandlePool> {
 public:
  // Gives the handle back to its pool when the transfer that held it ends.
  struct Return {
    std::shared_ptr<HandlePool> pool;
    void operator()(CURL* handle) const;
  };
  using Handle = std::unique_ptr<CURL, Return>;

  // A handle with every option at its default; null when out of memory.
  Handle take();
  // How many handles the pool has made.
  size_t made() const;

 private:
  mutable std::mutex mutex_;
  std::vector<CurlEasy> free_;
  size_t made_ = 0;
};

// Where a transfer's own header and write functions note that bytes of its answer have come, as
// curl hands them over: by it the engine tells a transfer that moves from one that a server
// holds. The engine sets it up when the transfer starts; it is touched on the engine's thread
// only, until the transfer's job is told that it ended.
class Arrivals {
 public:
  void note();
  // Whether the engine ended the transfer because nothing arrived for its stall limit while a
  // server held curl (its result is then CURLE_OPERATION_TIMEDOUT, also when it had not even
  // been sent yet, waiting for the connection the server held).
  bool cutOff() const { return cutOff_; }

 private:
  friend class Engine;
  StallWatch* watch_ = nullptr;
  StallWatch::Time last_{};
  bool cutOff_ = false;
};

// How long a transfer may go without a byte of its answer, the limit its CURLOPT_LOW_SPEED_TIME
// sets (zero for none), and where its callbacks note the bytes that come (none: no limit).
struct StallLimit {
  std::chrono::seconds time{};
  Arrivals* arrivals = nullptr;
};

class Engine {
 public:
  // A transfer as the engine holds it: until the engine admits it, only what describes it,
  // without a curl handle or a buffer; the handle is made when it is admitted.
  class Job {
   public:
    virtual ~Job() = default;
    // What admit makes: the handle, fully configured, which must not be touched until ended is
    // called, and the transfer's stall limit.
    struct Admitted {
      CURL* easy = nullptr;
      StallLimit stallLimit;
    };
    // Called on the engine's thread once the engine admits the transfer. A null handle, when
    // it cannot be made, has ended told CURLE_FAILED_INIT.
    virtual Admitted admit() = 0;
    // Told the result once the transfer has ended and curl has let go of its handle, or
    // without admit when the engine ends it before: on the engine's thread, or on the calling
    // thread when the engine cannot take the transfer (it is stopping, or out of resources).
    // It must be quick, must not throw and must not wait for other transfers; it may start
    // new ones.
    virtual void ended(CURLcode result) = 0;
  };

  // clock is the time by which start's notBefore is measured. The engine costs nothing until
  // its first transfer, when it loads libcurl and starts its thread; when that fails, it
  // refuses every transfer.
  explicit Engine(std::shared_ptr<Clock> clock);
  // Ends every transfer still running or waiting with CURLE_ABORTED_BY_CALLBACK, calling its
  // job's ended, and waits for that. Must not run on the engine's own thread (inside an ended).
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Hands a transfer to the engine, to be admitted not before notBefore (by the engine's clock)
  // and once fewer than maxTransfersInFlight run, in the order they came; returns at once, and
  // no thread waits for notBefore. The job's ended is called exactly once.
  //
  // The stall limit that the job gives with its handle is how long the transfer may go without
  // a byte of its answer: curl keeps to it whenever it has the chance; when a server keeps it
  // from doing so, the engine ends the transfer with CURLE_OPERATION_TIMEDOUT, as curl would.
  // The engine sets the handle's functions for opening and closing sockets
  // (CURLOPT_SOCKOPTFUNCTION, CURLOPT_CLOSESOCKETFUNCTION) itself.
  void start(std::shared_ptr<Job> job, Clock::TimePoint notBefore = {});

  // Where the transfers handed to this engine take their easy handles from.
  HandlePool& handles() const { return *handles_; }
  Clock& clock() const { return *clock_; }

 private:
  struct Pending {
    std::shared_ptr<Job> job;
    Clock::TimePoint notBefore;
  };
  // Readies curl and the poller for the first transfer; false when they cannot be had.
  bool begin();
  void run();

  // What curl's socket callback needs: the poller to tell, and the multi handle whose sockets
  // it marks as seen.
  struct SocketWatch {
    platform::SocketPoller* poller = nullptr;
    CURLM* multi = nullptr;
  };

  std::shared_ptr<Clock> clock_;
  std::shared_ptr<HandlePool> handles_;
  // Shared with the clock's wake-ups, which may come after the engine has gone.
  std::shared_ptr<platform::SocketPoller> poller_;
  // Outlives the multi handle, whose connections tell it when they close their sockets.
  std::unique_ptr<StallWatch> stallWatch_;
  CurlMulti multi_;
  SocketWatch socketWatch_;
  // When curl wants to be called for its own timeouts; touched on the engine's thread only.
  std::optional<std::chrono::steady_clock::time_point> curlDue_;
  std::mutex mutex_;  // guards queue_, stopping_, unusable_ and the start of thread_
  std::deque<Pending> queue_;
  bool stopping_ = false;
  bool unusable_ = false;  // begin() failed
  std::thread thread_;
};

}  // namespace odx::httpapi
