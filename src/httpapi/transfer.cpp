#include "httpapi/transfer.h"
#include "platform/system.h"

#include <fmt/format.h>

#include <optional>
#include <ostream>
#include <streambuf>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/ascii.h"
#include "support/http_status.h"
#include "support/http_syntax.h"
#include "support/json_errors.h"
#include "support/numbers.h"
#include "support/quote.h"
#include "support/strings.h"
#include "support/version.h"

namespace odx::httpapi {

namespace {

// The most an answer's header lines may hold together: far more than any service sends, and
// less than curl's own limit, whose message would name no cause.
constexpr size_t maxHeaderBytes = 256 << 10;

// The longest header value a request carries: far longer than any key, while the whole request
// stays well within the megabyte curl builds it in.
constexpr size_t maxHeaderValueBytes = 256 << 10;

std::string userAgent() {
  return fmt::format("OndrixCLI/{} ({}; {})", Version, platform::systemName(),
                     platform::processorName());
}

void onStatusLine(Exchange& exchange, std::string_view line) {
  exchange.answer = Answer{};
  exchange.reason.clear();
  exchange.location.reset();
  exchange.answerStarted = false;
  auto blank = line.find(' ');
  if (blank == std::string_view::npos) return;
  std::string_view rest = line.substr(blank + 1);
  auto end = rest.find(' ');
  std::string_view code = rest.substr(0, end);
  // A status is three digits: a longer number is none, and could overflow.
  if (code.size() > 3) return;
  long status = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return;
    status = status * 10 + (c - '0');
  }
  exchange.answer.status = status;
  if (end != std::string_view::npos) exchange.reason = std::string(trim(rest.substr(end), blanks));
}

bool isRedirect(long status) {
  return status >= 300 && status < 400 && status != 304;
}

// The name of the version of HTTP that curl says an answer came in.
std::string protocolName(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1:
      return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0:
      return "HTTP/2";
    case CURL_HTTP_VERSION_3:
      return "HTTP/3";
    default:
      return "HTTP";
  }
}

}  // namespace

bool takeHeaderLine(Exchange& exchange, std::string_view line) {
  // curl hands each line over with its line end; blanks before the end belong to no value.
  std::string_view text = trimRight(line, " \t\r\n");
  try {
    if (line.starts_with("HTTP/")) {
      onStatusLine(exchange, text);
      exchange.headerBytes = 0;
    }
    // An endless stream of header lines would grow curl's own record of them without bound.
    exchange.headerBytes += line.size();
    if (exchange.headerBytes > maxHeaderBytes) {
      exchange.headersTooLarge = true;
      return false;
    }
    if (line.starts_with("HTTP/")) return true;
    if (text.empty()) {
      long status = exchange.answer.status;
      bool followed = isRedirect(status) && exchange.location && !exchange.location->empty();
      if (status >= 200 && !followed) exchange.answerStarted = true;
    } else if (auto colon = text.find(':'); colon != std::string_view::npos) {
      std::string_view name = text.substr(0, colon);
      std::string_view value = trim(text.substr(colon + 1), blanks);
      if (equalFoldASCII(name, "Retry-After") && !exchange.answer.retryAfter) {
        exchange.answer.retryAfter = std::string(value);
      } else if (equalFoldASCII(name, "Location") && !exchange.location) {
        exchange.location = std::string(value);
      }
    }
  } catch (...) {
    return false;  // curl then ends the transfer with an error instead of letting it unwind C code
  }
  return true;
}

namespace {

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.arrivals.note();
  return takeHeaderLine(exchange, std::string_view(data, size * count)) ? size * count : 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.arrivals.note();
  if (exchange.answer.body.size() + size * count > maxAnswerBytes) {
    exchange.tooLarge = true;
    return 0;
  }
  try {
    exchange.answer.body.append(data, size * count);
  } catch (...) {
    return 0;
  }
  return size * count;
}

// Called once the connection for the request is ready, before the request goes out on it.
int onConnected(void* user, char*, char*, int, int) {
  static_cast<Exchange*>(user)->connected = true;
  return CURL_PREREQFUNC_OK;
}

Result<void> checkURL(const std::string& url) {
  auto separator = url.find("://");
  if (separator == std::string::npos) {
    return fail(fmt::format("missing protocol scheme in URL {}", quote(url)));
  }
  std::string_view scheme(url.data(), separator);
  if (!equalFoldASCII(scheme, "http") && !equalFoldASCII(scheme, "https")) {
    return fail(fmt::format("unsupported protocol scheme {}", quote(scheme)));
  }
  // curl would read "http:///x" as the host "x"; an empty host is a mistake in the base URL.
  size_t host = separator + 3;
  if (host == url.size() || std::string_view("/?#").find(url[host]) != std::string_view::npos) {
    return fail(fmt::format("invalid URL {}: no host", quote(url)));
  }
  CurlUrl parsed(curl().url());
  if (!parsed) return fail("out of memory");
  CURLUcode code = curl().url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
  if (code != CURLUE_OK) {
    return fail(fmt::format("invalid URL {}: {}", quote(url), curl().url_strerror(code)));
  }
  return {};
}

Result<void> checkHeader(std::string_view name, std::string_view value) {
  if (!isHTTPToken(name)) return fail(fmt::format("invalid header name {}", quote(name)));
  // The value is left out of the message: it may be the API key.
  if (!isHTTPHeaderValue(value)) {
    return fail(fmt::format("invalid value for header {}", quote(name)));
  }
  // curl would refuse a request it cannot build as "out of memory".
  if (value.size() > maxHeaderValueBytes) {
    return fail(fmt::format("the value for header {} is longer than {} KiB", quote(name),
                            maxHeaderValueBytes >> 10));
  }
  return {};
}

Result<CurlSlist> requestHeaders(const Headers& extra, const std::string& apiKey) {
  const std::pair<std::string_view, std::string> fixed[] = {
      {"Authorization", "Bearer " + apiKey},
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"User-Agent", userAgent()},
  };
  auto isFixed = [&](std::string_view name) {
    for (const auto& [fixedName, value] : fixed) {
      if (equalFoldASCII(name, fixedName)) return true;
    }
    return false;
  };

  CurlSlist list;
  auto append = [&](std::string_view name, std::string_view value) -> Result<void> {
    if (auto ok = checkHeader(name, value); !ok) return ok;
    // "Name;" is how curl is told to send a header with an empty value.
    std::string line =
        value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value);
    curl_slist* grown = curl().slist_append(list.get(), line.c_str());
    if (!grown) return fail("out of memory");
    list.release();
    list.reset(grown);
    return {};
  };

  for (const auto& [name, values] : extra) {
    if (isFixed(name)) continue;
    for (const auto& value : values) {
      if (auto ok = append(name, value); !ok) return std::unexpected(ok.error());
    }
  }
  for (const auto& [name, value] : fixed) {
    if (auto ok = append(name, value); !ok) return std::unexpected(ok.error());
  }
  // curl would otherwise hold back larger bodies for a "100 Continue" that not every server sends;
  // "Expect:" with no value tells it to leave the header out.
  curl_slist* grown = curl().slist_append(list.get(), "Expect:");
  if (!grown) return fail("out of memory");
  list.release();
  list.reset(grown);
  return list;
}

Result<void> setMethod(CURL* easy, std::string_view method, const std::string& body) {
  if (!isHTTPToken(method)) return fail(fmt::format("invalid method {}", quote(method)));
  std::string name(method);
  bool sendsBody = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (sendsBody) {
    curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl().easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  }
  if (method == "GET" && !sendsBody) {
    curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method != "POST") {
    curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, name.c_str());
  }
  return {};
}

std::string secondsText(long count) {
  return count == 1 ? "1 second" : fmt::format("{} seconds", count);
}

// "host" or "host:port" of a URL, as far as curl can tell.
std::string hostOf(const char* url) {
  CurlUrl parsed(curl().url());
  if (!parsed || url == nullptr ||
      curl().url_set(parsed.get(), CURLUPART_URL, url, CURLU_PATH_AS_IS) != CURLUE_OK) {
    return "the server";
  }
  char* host = nullptr;
  char* port = nullptr;
  curl().url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  curl().url_get(parsed.get(), CURLUPART_PORT, &port, 0);
  std::string text = host ? host : "the server";
  if (port) text += fmt::format(":{}", port);
  curl().free(host);
  curl().free(port);
  return text;
}

// nghttp2's code and reason in curl's text of a failure of the HTTP/2 layer, such as
// "h2_process_pending_input: nghttp2_session_mem_recv() returned -905:Too many CONTINUATION
// frames following a HEADER frame": the first "-" with three digits and a colon after the
// name "nghttp2", and the words after it. None when the text holds no such code, as another
// version of curl may word it.
struct Http2Failure {
  int code;
  std::string_view reason;
};

std::optional<Http2Failure> http2Failure(std::string_view text) {
  const size_t named = text.find("nghttp2");
  if (named == std::string_view::npos) return std::nullopt;
  for (size_t at = text.find('-', named); at != std::string_view::npos;
       at = text.find('-', at + 1)) {
    std::string_view rest = text.substr(at + 1);
    if (rest.size() < 4 || rest[3] != ':') continue;
    if (auto number = parseDigits(rest.substr(0, 3))) {
      return Http2Failure{-static_cast<int>(*number), trim(rest.substr(4), blanks)};
    }
  }
  return std::nullopt;
}

// Why a transfer failed, with its prefix: "request failed: " while the answer's headers were
// still to come, "failed to read response: " once they were complete. curl's own texts are
// kept where they are clear; where they mislead, the cause is named instead.
std::string transferError(CURLcode code, CURL* easy, const Exchange& exchange,
                          const Session::Settings& settings) {
  std::string prefix = exchange.answerStarted ? "failed to read response: " : "request failed: ";
  if (exchange.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
    return fmt::format("failed to read response: the answer is larger than {} MiB",
                       maxAnswerBytes >> 20);
  }
  if (code == CURLE_OPERATION_TIMEDOUT && !exchange.connected && !exchange.arrivals.cutOff()) {
    char* url = nullptr;
    curl().easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    return fmt::format("request failed: couldn't connect to {} within {}", hostOf(url),
                       secondsText(settings.connectTimeout));
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    return fmt::format("{}the server sent less than 1 byte per second for {}", prefix,
                       secondsText(settings.lowSpeedTime));
  }
  // curl 7.x tells a header line beyond its limit as running out of memory; later versions
  // have an error of their own for it.
  bool headerTooLarge = exchange.headersTooLarge || (code == CURLE_OUT_OF_MEMORY &&
                                                     exchange.connected && !exchange.answerStarted);
  // The library is loaded at run time and may be newer than the headers the program was built
  // with, so the code is compared by its number: 100 is CURLE_TOO_LARGE from 8.6 on, unused before.
  constexpr int curlTooLarge = 100;
  headerTooLarge = headerTooLarge || static_cast<int>(code) == curlTooLarge;
  // curl tells such a failure as CURLE_HTTP2 or, while it reads, as CURLE_RECV_ERROR.
  const bool http2Layer = code == CURLE_HTTP2 || code == CURLE_RECV_ERROR;
  auto http2 = http2Layer ? http2Failure(exchange.errorBuffer) : std::nullopt;
  // curl 7.x gathers an HTTP/2 answer's headers in a buffer of its own, whose limit fails the
  // callback it gives nghttp2 for each header.
  constexpr int nghttp2CallbackFailure = -902;
  headerTooLarge =
      headerTooLarge || (http2 && http2->code == nghttp2CallbackFailure && !exchange.answerStarted);
  if (headerTooLarge) return "request failed: the answer's headers are too large";
  if (http2) {
    std::string reason(http2->reason);
    if (!reason.empty()) reason[0] = lowerASCII(reason[0]);
    return prefix + "the server broke the rules of HTTP/2: " + reason;
  }
  if (exchange.errorBuffer[0] != '\0') return prefix + exchange.errorBuffer;
  return prefix + curl().easy_strerror(code);
}

// Counts the characters written to it, and keeps none.
class CountingBuffer : public std::streambuf {
 public:
  std::streamsize count = 0;

 protected:
  int_type overflow(int_type c) override {
    ++count;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += n;
    return n;
  }
};

// Appends what is written to it to a string.
class AppendingBuffer : public std::streambuf {
 public:
  explicit AppendingBuffer(std::string& out) : out_(out) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) out_ += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* data, std::streamsize n) override {
    out_.append(data, static_cast<size_t>(n));
    return n;
  }

 private:
  std::string& out_;
};

}  // namespace

bool isHTTPS(std::string_view url) {
  return url.size() >= 8 && equalFoldASCII(url.substr(0, 8), "https://");
}

Result<void> checkRequest(const Session::Settings& settings, std::string_view method,
                          std::string_view path, const Headers& headers) {
  if (auto ok = checkURL(settings.baseURL + std::string(path)); !ok) {
    return fail(ok.error().wrapped("failed to create request: "));
  }
  if (!isHTTPToken(method)) {
    return fail(fmt::format("failed to create request: invalid method {}", quote(method)));
  }
  if (auto ok = checkHeader("Authorization", "Bearer " + settings.apiKey); !ok) {
    return fail(ok.error().wrapped("failed to create request: "));
  }
  for (const auto& [name, values] : headers) {
    for (const auto& value : values) {
      if (auto ok = checkHeader(name, value); !ok) {
        return fail(ok.error().wrapped("failed to create request: "));
      }
    }
  }
  return {};
}

Result<std::unique_ptr<Transfer>> prepare(const Engine& engine, const Session::Settings& settings,
                                          std::string_view method, std::string_view path,
                                          const Headers& headers, const std::string& body) {
  auto transfer = std::make_unique<Transfer>();
  transfer->url = settings.baseURL + std::string(path);
  transfer->easy = engine.handles().take();
  if (!transfer->easy) return fail("failed to create request: out of memory");
  auto list = requestHeaders(headers, settings.apiKey);
  if (!list) return fail(list.error().wrapped("failed to create request: "));
  transfer->headers = std::move(*list);

  Exchange& exchange = transfer->exchange;
  CURL* handle = transfer->easy.get();
  if (auto ok = setMethod(handle, method, body); !ok) {
    return fail(ok.error().wrapped("failed to create request: "));
  }
  curl().easy_setopt(handle, CURLOPT_URL, transfer->url.c_str());
  // The path goes out exactly as the caller escaped it.
  curl().easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl().easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl().easy_setopt(handle, CURLOPT_HTTPHEADER, transfer->headers.get());
  curl().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl().easy_setopt(handle, CURLOPT_ERRORBUFFER, exchange.errorBuffer);
  curl().easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl().easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl().easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl().easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl().easy_setopt(handle, CURLOPT_PREREQFUNCTION, onConnected);
  curl().easy_setopt(handle, CURLOPT_PREREQDATA, &exchange);
  // An answer that announces more than the ceiling fails before any of it is read.
  curl().easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxAnswerBytes));
  // No limit on a whole exchange: a long answer that keeps arriving is read to its end. But a
  // server that does not take the connection, or stops sending, is not waited for for ever.
  curl().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, settings.connectTimeout);
  if (settings.lowSpeedTime > 0) {
    curl().easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl().easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTime);
  }
  // Waiting for a connection that can multiplex lets concurrent requests share one HTTP/2
  // connection; over plain HTTP/1.1 it would only make them queue.
  if (isHTTPS(transfer->url)) curl().easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
  trustOn(handle, settings.trust);
  return transfer;
}

// The answer of a transfer that has ended with result.
Result<Answer> complete(Transfer& transfer, CURLcode result, const Session::Settings& settings) {
  Exchange& exchange = transfer.exchange;
  if (result != CURLE_OK) {
    return fail(transferError(result, transfer.easy.get(), exchange, settings));
  }
  long status = 0;
  curl().easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  Answer answer = std::move(exchange.answer);
  answer.status = status;
  // An HTTP/2 status line carries no reason phrase: the standard one stands in.
  std::string reason = exchange.reason.empty() ? std::string(statusText(status)) : exchange.reason;
  answer.statusLine =
      reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
  long version = 0;
  curl().easy_getinfo(transfer.easy.get(), CURLINFO_HTTP_VERSION, &version);
  answer.protocol = protocolName(version);
  // A redirect that names no target cannot be followed, and its body is not the answer asked
  // for. (One without a Location header at all is an answer of its own.)
  if (isRedirect(status) && exchange.location && exchange.location->empty()) {
    return fail(fmt::format("request failed: the server answered {} with an empty Location",
                            answer.statusLine));
  }
  return answer;
}

// The body as compact JSON. The text is measured first and then written once into a buffer of
// its final size: a body that carries large attachments would otherwise, while its buffer
// doubled, briefly need twice its size on top of the value it is written from.
Result<std::string> encodeBody(const nlohmann::json& body) {
  try {
    CountingBuffer counter;
    std::ostream counting(&counter);
    counting << body;
    std::string payload;
    payload.reserve(static_cast<size_t>(counter.count));
    AppendingBuffer appender(payload);
    std::ostream appending(&appender);
    appending << body;
    return payload;
  } catch (const nlohmann::json::exception& e) {
    return fail(fmt::format("failed to marshal request body: {}", jsonLibraryReason(e.what())));
  }
}

Result<std::string> encodeBody(const std::optional<nlohmann::json>& body) {
  if (!body) return std::string();
  return encodeBody(*body);
}

}  // namespace odx::httpapi
