#include "mail/charset.h"

#include "platform/charset.h"
#include "support/utf8.h"

namespace odx::mail::detail {

std::optional<std::string> toUtf8(std::string_view charset, std::string_view bytes) {
  std::optional<std::string> text = platform::convertToUtf8(charset, bytes);
  // glibc's UTF-8 reader lets values past U+10FFFF through.
  if (!text || !isValidUtf8(*text)) return std::nullopt;
  return text;
}

}  // namespace odx::mail::detail
