// A bounded pool of threads for work that may take time. Threads start as work arrives, up to
// a limit; further work waits its turn in a queue of bounded length, and work handed in when
// that queue is full is turned away at once, so that whoever hands it in never waits. So a
// flood of work neither starts a thread for each piece nor fills memory.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace odx::mcp {

class WorkerPool {
 public:
  // A piece of work. It should not throw; if it does, the exception is dropped.
  using Job = std::move_only_function<void()>;

  WorkerPool(size_t maxThreads, size_t maxWaiting);
  // Runs every job handed in, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues job, unless maxThreads jobs already run and maxWaiting wait: then it returns false,
  // and the job is dropped unrun. When not a single thread can be started, the job runs on the
  // calling thread instead.
  bool trySubmit(Job job);

  // Returns once every job handed in so far has ended.
  void waitIdle();

 private:
  void work();

  const size_t maxThreads_;
  const size_t maxWaiting_;
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable allDone_;
  std::deque<Job> waiting_;
  size_t running_ = 0;
  size_t idleThreads_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace odx::mcp
