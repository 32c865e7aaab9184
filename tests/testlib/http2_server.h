// What the HTTP/2 sides of the test servers (the delay server, the hostile server's HTTP/2
// mode) share around nghttp2's server side: the bytes it has to send, a request's method and
// path from its headers, and a JSON answer's headers and body. Include it as
// "testlib/http2_server.h", from odx_delay_server.
#pragma once

#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace odx::testlib {

// All that nghttp2 has to send now, in one piece, so that it goes out in one write; none when
// the session has failed.
std::optional<std::string> framesToSend(nghttp2_session* session);

// Keeps a request header that names the method or the path; the others are left alone.
void keepRequestLine(const uint8_t* name, size_t nameLength, const uint8_t* value,
                     size_t valueLength, std::string& method, std::string& path);

// Answers the stream with the status and a JSON body of bodyLength bytes that the provider
// reads (nextBodyPiece helps it).
void submitJsonAnswer(nghttp2_session* session, int32_t stream, int status, size_t bodyLength,
                      nghttp2_data_source_read_callback readBody);

// For a read_callback: copies the next piece of body, after the sent bytes already taken, into
// buffer, marks the end once all of it has gone, and says how many bytes it copied.
ssize_t nextBodyPiece(std::string_view body, size_t& sent, uint8_t* buffer, size_t length,
                      uint32_t* flags);

}  // namespace odx::testlib
