// The transfer engine behind a Session: one curl multi handle driven by one thread, to which
// callers on any thread hand their transfers. Its connection cache lets sequential requests
// reuse one connection and lets concurrent https requests share one HTTP/2 connection.
#pragma once

#include <curl/curl.h>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace odx::httpapi {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

class Engine {
 public:
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Runs a fully configured easy handle to its end on the engine's thread and returns its
  // result. Blocks the calling thread only. The handle must not be touched until this returns.
  CURLcode perform(CURL* easy);

 private:
  struct Pending;
  void run();
  void finish(Pending& pending, CURLcode result);

  CurlMulti multi_;
  std::mutex mutex_;  // guards queue_, stopping_ and the start of thread_
  std::deque<Pending*> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace odx::httpapi
