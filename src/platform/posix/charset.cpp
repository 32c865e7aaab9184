#include "platform/charset.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace odx::platform {

namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

}  // namespace

// iconv converts between every set the C library knows.
std::optional<std::string> convertToUtf8(std::string_view charset, std::string_view bytes) {
  const std::string from(charset);
  iconv_t cd = iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  Converter converter(cd);

  // Room for the common case at once; the buffer doubles when a set needs more.
  std::string out(bytes.size() * 4 + 16, '\0');
  size_t written = 0;
  auto* in = const_cast<char*>(bytes.data());  // iconv does not write through it
  size_t inLeft = bytes.size();
  bool flushing = false;
  for (;;) {
    char* outAt = out.data() + written;
    size_t outLeft = out.size() - written;
    // The last call, without input, writes what a stateful set still holds back.
    size_t result = flushing ? iconv(cd, nullptr, nullptr, &outAt, &outLeft)
                             : iconv(cd, &in, &inLeft, &outAt, &outLeft);
    written = static_cast<size_t>(outAt - out.data());
    if (result == static_cast<size_t>(-1)) {
      if (errno != E2BIG) return std::nullopt;
      out.resize(out.size() * 2);
      continue;
    }
    if (flushing) break;
    flushing = true;
  }
  out.resize(written);
  return out;
}

}  // namespace odx::platform
