#include "httpapi/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>
#include <string>

namespace odx::httpapi {

namespace {

// The oldest libcurl that knows every option the session sets: one that ignored a protocol
// limit, say, would leave requests less safe without a word.
constexpr unsigned minimumVersion = 0x075500;  // 7.85.0
constexpr std::string_view minimumVersionText = "7.85.0";

CurlLibrary library;
std::string loadError;

template <typename Function>
bool resolve(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  if (function != nullptr) return true;
  loadError = fmt::format("Couldn't load libcurl: it has no {}", name);
  return false;
}

void load() {
  // The soname every libcurl since 7.16 carries. The library stays loaded until the end.
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    loadError = fmt::format("Couldn't load libcurl: {}", why ? why : "libcurl.so.4 not found");
    return;
  }
  CurlLibrary& l = library;
  bool found =
      resolve(handle, "curl_easy_init", l.easy_init) &&
      resolve(handle, "curl_easy_cleanup", l.easy_cleanup) &&
      resolve(handle, "curl_easy_reset", l.easy_reset) &&
      resolve(handle, "curl_easy_setopt", l.easy_setopt) &&
      resolve(handle, "curl_easy_getinfo", l.easy_getinfo) &&
      resolve(handle, "curl_easy_strerror", l.easy_strerror) &&
      resolve(handle, "curl_multi_init", l.multi_init) &&
      resolve(handle, "curl_multi_cleanup", l.multi_cleanup) &&
      resolve(handle, "curl_multi_setopt", l.multi_setopt) &&
      resolve(handle, "curl_multi_add_handle", l.multi_add_handle) &&
      resolve(handle, "curl_multi_remove_handle", l.multi_remove_handle) &&
      resolve(handle, "curl_multi_assign", l.multi_assign) &&
      resolve(handle, "curl_multi_socket_action", l.multi_socket_action) &&
      resolve(handle, "curl_multi_info_read", l.multi_info_read) &&
      resolve(handle, "curl_slist_append", l.slist_append) &&
      resolve(handle, "curl_slist_free_all", l.slist_free_all) &&
      resolve(handle, "curl_url", l.url) && resolve(handle, "curl_url_cleanup", l.url_cleanup) &&
      resolve(handle, "curl_url_set", l.url_set) && resolve(handle, "curl_url_get", l.url_get) &&
      resolve(handle, "curl_url_strerror", l.url_strerror) &&
      resolve(handle, "curl_free", l.free) &&
      resolve(handle, "curl_version_info", l.version_info) &&
      resolve(handle, "curl_global_init", l.global_init);
  if (!found) return;
  const curl_version_info_data* info = l.version_info(CURLVERSION_NOW);
  if (info == nullptr || info->version_num < minimumVersion) {
    loadError = fmt::format("Couldn't load libcurl: version {} is older than {}",
                            info && info->version ? info->version : "unknown", minimumVersionText);
    return;
  }
  // The process-wide set-up (TLS among it) happens once, here; libcurl since 7.84 allows it
  // while other threads run.
  if (CURLcode code = l.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    loadError = fmt::format("Couldn't load libcurl: {}", l.easy_strerror(code));
  }
}

}  // namespace

Result<const CurlLibrary*> LoadCurl() {
  static std::once_flag once;
  std::call_once(once, load);
  if (!loadError.empty()) return fail(loadError);
  return &library;
}

const CurlLibrary& curl() {
  return library;
}

}  // namespace odx::httpapi
