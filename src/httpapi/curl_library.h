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
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_assign) multi_assign;
  decltype(&::curl_multi_socket_action) multi_socket_action;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_strerror) url_strerror;
  decltype(&::curl_free) free;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_global_init) global_init;
};

// Loads libcurl and sets it up for the whole process, once; safe to call from any thread, and
// cheap after the first call. Fails with "Couldn't load libcurl: ..." when the library is
// missing, lacks a function or is older than the version the program needs; every later call
// fails the same way.
Result<const CurlLibrary*> LoadCurl();

// The library LoadCurl has loaded; only to be called after it succeeded.
const CurlLibrary& curl();

}  // namespace odx::httpapi
