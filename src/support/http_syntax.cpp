/*
 * Both checks go byte by byte and keep no state; an empty text fails as a token but passes as a
 * header value.
 */
#include "support/http_syntax.h"

#include <algorithm>

#include "support/ascii.h"

namespace odx {

bool isHTTPToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return isAlphanumericASCII(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool isHTTPHeaderValue(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Unsigned, so that bytes from 0x80 up do not compare as negative and fail.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

}  // namespace odx
