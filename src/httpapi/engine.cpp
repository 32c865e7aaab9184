#include "httpapi/engine.h"

#include <future>
#include <set>
#include <system_error>

namespace odx::httpapi {

struct Engine::Pending {
  CURL* easy;
  std::promise<CURLcode> done;
};

Engine::Engine() : multi_(curl_multi_init()) {}

Engine::~Engine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (multi_) curl_multi_wakeup(multi_.get());
  if (thread_.joinable()) thread_.join();
}

CURLcode Engine::perform(CURL* easy) {
  if (!multi_) return CURLE_OUT_OF_MEMORY;
  Pending pending{easy, {}};
  auto result = pending.done.get_future();
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return CURLE_FAILED_INIT;
    // Started on first use, so a session that never sends anything costs no thread.
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        return CURLE_FAILED_INIT;
      }
    }
    queue_.push_back(&pending);
  }
  curl_multi_wakeup(multi_.get());
  return result.get();
}

void Engine::finish(Pending& pending, CURLcode result) {
  // The caller may free the handle as soon as the promise is kept, so this comes last.
  pending.done.set_value(result);
}

void Engine::run() {
  CURLM* multi = multi_.get();
  std::set<Pending*> active;
  for (;;) {
    std::deque<Pending*> incoming;
    bool stop;
    {
      std::lock_guard lock(mutex_);
      incoming.swap(queue_);
      stop = stopping_;
    }
    if (stop) {
      for (Pending* pending : active) {
        curl_multi_remove_handle(multi, pending->easy);
        finish(*pending, CURLE_ABORTED_BY_CALLBACK);
      }
      for (Pending* pending : incoming) finish(*pending, CURLE_ABORTED_BY_CALLBACK);
      return;
    }
    for (Pending* pending : incoming) {
      curl_easy_setopt(pending->easy, CURLOPT_PRIVATE, pending);
      if (curl_multi_add_handle(multi, pending->easy) != CURLM_OK) {
        finish(*pending, CURLE_FAILED_INIT);
        continue;
      }
      active.insert(pending);
    }

    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      CURLcode result = message->data.result;  // the message dies with the removal below
      Pending* pending = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &pending);
      curl_multi_remove_handle(multi, easy);
      active.erase(pending);
      finish(*pending, result);
    }
    // Returns on socket activity, on curl's own timers, or when a caller hands over work.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace odx::httpapi
