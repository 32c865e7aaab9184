// Where libcurl's functions come from: a shared library loaded the first time a request needs
// it (curl_loaded.cpp, the default where the system has dlopen), or the library linked into the
// program (curl_linked.cpp, for a program that must be one file, as on Windows). The build
// compiles one of the two (ONDRIX_LINK_CURL).
#pragma once

#include "httpapi/curl_library.h"

namespace odx::httpapi {

// Fills in every function, or fails with the reason ("it has no curl_url").
Result<> findCurlFunctions(CurlLibrary& library);

}  // namespace odx::httpapi
