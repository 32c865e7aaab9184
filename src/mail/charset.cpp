#include "mail/charset.h"

#include "platform/charset.h"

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

std::optional<std::string> toUtf8(std::string_view charset, std::string_view bytes) {
  std::optional<std::string> text = platform::convertToUtf8(charset, bytes);
  // glibc's UTF-8 reader lets values past U+10FFFF through.
  if (!text || !isValidUtf8(*text)) return std::nullopt;
  return text;
}

}  // namespace odx::mail::detail
