/*
 * Covers one request's round trip through an nghttp2 session. keepRequestLine picks the method and
 * path out of the headers, submitJsonAnswer only queues the answer, and framesToSend makes nghttp2
 * produce the bytes, calling the read callback as it goes. The body and its sent count must
 * therefore live until the body has gone.
 */
#include "testlib/http2_server.h"

#include <algorithm>

namespace odx::testlib {

namespace {

// Copies neither text; without flags nghttp2 makes its own copies on submit, so the strings need
// only outlive that call.
nghttp2_nv headerField(std::string_view name, std::string_view value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

std::optional<std::string> framesToSend(nghttp2_session* session) {
  std::string out;
  for (;;) {
    const uint8_t* data;
    ssize_t length = nghttp2_session_mem_send(session, &data);
    if (length < 0) return std::nullopt;
    if (length == 0) return out;
    // The session owns these bytes only until the next send call, hence the copy.
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  }
}

void keepRequestLine(const uint8_t* name, size_t nameLength, const uint8_t* value,
                     size_t valueLength, std::string& method, std::string& path) {
  std::string_view key(reinterpret_cast<const char*>(name), nameLength);
  std::string_view text(reinterpret_cast<const char*>(value), valueLength);
  if (key == ":method") method = text;
  if (key == ":path") path = text;
}

void submitJsonAnswer(nghttp2_session* session, int32_t stream, int status, size_t bodyLength,
                      nghttp2_data_source_read_callback readBody) {
  const std::string code = std::to_string(status);
  const std::string length = std::to_string(bodyLength);
  const nghttp2_nv fields[] = {headerField(":status", code),
                               headerField("content-type", "application/json"),
                               headerField("content-length", length)};
  nghttp2_data_provider provider{};
  provider.read_callback = readBody;
  nghttp2_submit_response(session, stream, fields, std::size(fields), &provider);
}

ssize_t nextBodyPiece(std::string_view body, size_t& sent, uint8_t* buffer, size_t length,
                      uint32_t* flags) {
  // With 10 bytes, 8 sent and room for 4, count is 2 and the end is flagged.
  size_t count = std::min(length, body.size() - sent);
  std::copy_n(body.data() + sent, count, buffer);
  sent += count;
  if (sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(count);
}

}  // namespace odx::testlib
