// Standard Base64 (RFC 4648: the alphabet with "+" and "/", padded with "=", on one line), as
// attachments travel in JSON.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace odx {

// The length of the Base64 text of n bytes.
constexpr size_t base64Length(size_t n) {
  return (n + 2) / 3 * 4;
}

// Appends the Base64 text of the bytes. Bytes that come in pieces may be encoded piece by piece
// when every piece but the last holds a multiple of three bytes.
void appendBase64(std::string& out, std::string_view bytes);

// The six bits a character of standard Base64 stands for, or -1 for one outside its alphabet.
int base64Value(char c);

// How many bytes the text decodes to, or nothing when it is not padded standard Base64.
std::optional<size_t> base64DecodedSize(std::string_view text);

// The bytes of padded standard Base64 text, or nothing for any other text. Only the text that
// appendBase64 writes is taken: bits left over in the last group must be zero, so that no two
// texts decode to the same bytes.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace odx
