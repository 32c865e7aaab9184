// libcurl, loaded the first time a request needs it rather than when the program starts: the
// library and the thirty-odd it pulls in (TLS among them) cost a command that never goes on the
// network more than everything else it does. The program is built against curl's headers and
// calls the library through the table below.
#pragma once

#include <curl/curl.h>

#include "support/error.h"

namespace odx::httpapi {

// The functions of libcurl that the transfer engine and the session use, under curl's names
// without the "curl_" in front.
// clang-format off
#define ODX_CURL_FUNCTIONS(X)                                                               \
  X(easy_init) X(easy_cleanup) X(easy_reset) X(easy_setopt) X(easy_getinfo)                 \
  X(easy_strerror) X(multi_init) X(multi_cleanup) X(multi_setopt) X(multi_add_handle)       \
  X(multi_remove_handle) X(multi_assign) X(multi_socket_action) X(multi_info_read)          \
  X(slist_append) X(slist_free_all) X(url) X(url_cleanup) X(url_set) X(url_get)             \
  X(url_strerror) X(free) X(version_info) X(global_init)
// clang-format on

struct CurlLibrary {
#define ODX_CURL_MEMBER(name) decltype(&::curl_##name) name;
  ODX_CURL_FUNCTIONS(ODX_CURL_MEMBER)
#undef ODX_CURL_MEMBER
};

// Loads libcurl and sets it up for the whole process, once; safe to call from any thread, and
// cheap after the first call. Fails with "Couldn't load libcurl: ..." when the library is
// missing, lacks a function or is older than the version the program needs; every later call
// fails the same way.
Result<const CurlLibrary*> LoadCurl();

// The library LoadCurl has loaded; only to be called after it succeeded.
const CurlLibrary& curl();

}  // namespace odx::httpapi
