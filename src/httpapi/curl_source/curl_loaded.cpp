#include <dlfcn.h>
#include <fmt/format.h>

#include "httpapi/curl_source/curl_source.h"

namespace odx::httpapi {

Result<> findCurlFunctions(CurlLibrary& library) {
  // The soname every libcurl since 7.16 carries. The library stays loaded until the end. Its
  // functions and those of the libraries it pulls in are bound as they are first called, not
  // all at once, where a library allows it: a command calls few of them.
  void* handle = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(why ? why : "libcurl.so.4 not found");
  }
#define ODX_CURL_RESOLVE(name)                                                           \
  library.name = reinterpret_cast<decltype(library.name)>(dlsym(handle, "curl_" #name)); \
  if (library.name == nullptr) return fail("it has no curl_" #name);
  ODX_CURL_FUNCTIONS(ODX_CURL_RESOLVE)
#undef ODX_CURL_RESOLVE
  return {};
}

}  // namespace odx::httpapi
