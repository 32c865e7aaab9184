#include "mcp/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace odx::mcp {
namespace {

void runQuietly(WorkerPool::Job& job) {
  try {
    job();
  } catch (...) {
    // A job answers for its own failures; one that escapes must not end the process.
  }
}

}  // namespace

WorkerPool::WorkerPool(size_t maxThreads, size_t maxWaiting)
    : maxThreads_(std::max<size_t>(maxThreads, 1)), maxWaiting_(std::max<size_t>(maxWaiting, 1)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  jobReady_.notify_all();
  for (auto& thread : threads_) thread.join();
}

bool WorkerPool::trySubmit(Job job) {
  std::unique_lock lock(mutex_);
  // Counted with the jobs that run, so that jobs handed in before the threads started to take
  // them count as running, not waiting.
  if (running_ + waiting_.size() >= maxThreads_ + maxWaiting_) return false;
  waiting_.push_back(std::move(job));
  if (idleThreads_ < waiting_.size() && threads_.size() < maxThreads_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Out of threads: the ones already started take the job in turn.
    }
  }
  if (!threads_.empty()) {
    jobReady_.notify_one();
    return true;
  }
  Job mine = std::move(waiting_.back());
  waiting_.pop_back();
  ++running_;
  lock.unlock();
  runQuietly(mine);
  lock.lock();
  if (--running_ == 0 && waiting_.empty()) allDone_.notify_all();
  return true;
}

void WorkerPool::waitIdle() {
  std::unique_lock lock(mutex_);
  allDone_.wait(lock, [&] { return running_ == 0 && waiting_.empty(); });
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idleThreads_;
    jobReady_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
    --idleThreads_;
    if (waiting_.empty()) return;
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    ++running_;
    lock.unlock();
    runQuietly(job);
    job = nullptr;
    lock.lock();
    if (--running_ == 0 && waiting_.empty()) allDone_.notify_all();
  }
}

}  // namespace odx::mcp
