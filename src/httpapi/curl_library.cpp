#include "httpapi/curl_library.h"
#include "httpapi/curl_source/curl_source.h"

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

void load() {
  CurlLibrary& l = library;
  if (auto found = findCurlFunctions(l); !found) {
    loadError = "Couldn't load libcurl: " + found.error().text();
    return;
  }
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
