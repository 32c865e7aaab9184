/*
 * Takes each function's address from the linked libcurl, so no lookup can fail.
 */
#include "httpapi/curl_source/curl_source.h"

namespace odx::httpapi {

Result<> findCurlFunctions(CurlLibrary& library) {
#define ODX_CURL_LINK(name) library.name = &::curl_##name;
  ODX_CURL_FUNCTIONS(ODX_CURL_LINK)
#undef ODX_CURL_LINK
  return {};
}

}  // namespace odx::httpapi
