#include "support/base64.h"

#include <algorithm>
#include <cstdint>

namespace odx {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool inAlphabet(char c) {
  return base64Value(c) >= 0;
}

}  // namespace

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

void appendBase64(std::string& out, std::string_view bytes) {
  const size_t start = out.size();
  const size_t size = start + base64Length(bytes.size());
  // The room grows by doubling, as append's does: resize_and_overwrite alone may grow it to the
  // exact size asked, and then a text appended piece by piece (a file of unknown size, read
  // from a pipe) would be copied whole for every piece.
  if (size > out.capacity()) out.reserve(std::max(size, 2 * out.capacity()));
  // Written in place, without a check of the capacity for every character: attachments run to
  // tens of MiB.
  out.resize_and_overwrite(size, [&](char* text, size_t length) {
    char* to = text + start;
    auto byte = [&](size_t i) {
      return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]));
    };
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
      uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
      *to++ = kAlphabet[group >> 18];
      *to++ = kAlphabet[(group >> 12) & 0x3f];
      *to++ = kAlphabet[(group >> 6) & 0x3f];
      *to++ = kAlphabet[group & 0x3f];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
      uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
      *to++ = kAlphabet[group >> 18];
      *to++ = kAlphabet[(group >> 12) & 0x3f];
      *to++ = rest == 2 ? kAlphabet[(group >> 6) & 0x3f] : '=';
      *to++ = '=';
    }
    return length;
  });
}

std::optional<size_t> base64DecodedSize(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  for (size_t i = 0; i < text.size() - padding; ++i) {
    if (!inAlphabet(text[i])) return std::nullopt;
  }
  return text.size() / 4 * 3 - padding;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  auto size = base64DecodedSize(text);
  if (!size) return std::nullopt;
  std::string bytes;
  bytes.reserve(*size);
  for (size_t at = 0; at < text.size(); at += 4) {
    uint32_t group = 0;
    size_t characters = 0;
    for (; characters < 4 && text[at + characters] != '='; ++characters) {
      group |= static_cast<uint32_t>(base64Value(text[at + characters])) << (18 - 6 * characters);
    }
    // base64DecodedSize has seen that "=" only ends the text, once or twice.
    size_t groupBytes = characters - 1;
    if (groupBytes < 3 && (group & (0xffffffu >> (8 * groupBytes))) != 0) return std::nullopt;
    for (size_t i = 0; i < groupBytes; ++i) bytes += static_cast<char>(group >> (16 - 8 * i));
  }
  return bytes;
}

}  // namespace odx
