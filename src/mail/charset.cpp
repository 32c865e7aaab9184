#include "mail/charset.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace odx::mail::detail {

bool isValidUtf8(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    // The ranges of well-formed sequences: the second byte's range depends on the lead.
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (text.size() - at < length) return false;
    auto second = static_cast<unsigned char>(text[at + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(text[at + k]) & 0xc0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

size_t sequenceLength(unsigned char lead) {
  if (lead < 0xc0) return 1;
  if (lead < 0xe0) return 2;
  if (lead < 0xf0) return 3;
  return 4;
}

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
