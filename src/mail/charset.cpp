#include "mail/charset.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "support/utf8.h"

namespace odx::mail::detail {

namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

}  // namespace

std::optional<std::string> toUtf8(std::string_view charset, std::string_view bytes) {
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
  // glibc's UTF-8 reader lets values past U+10FFFF through.
  if (!isValidUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace odx::mail::detail
