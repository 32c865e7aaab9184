#include "httpapi/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <ostream>
#include <streambuf>
#include <utility>

#include <nlohmann/json.hpp>

#include "httpapi/engine.h"
#include "httpapi/records.h"
#include "jsontext/jsontext.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/ascii.h"
#include "support/http_status.h"
#include "support/json_errors.h"
#include "support/numbers.h"
#include "support/quote.h"
#include "support/strings.h"
#include "support/version.h"

namespace odx::httpapi {

struct Session::Settings {
  std::string apiKey;
  std::string baseURL;
  // A PEM file of certificates to trust instead of the system's; empty for the system's.
  std::string trustedCertificates;
  // How long a connection attempt may take.
  long connectTimeout = 30;
  // How long an exchange may go on at less than one byte a second before it is given up; 0
  // lets it go on for ever.
  long lowSpeedTime = 60;
  // Why a setting from the environment could not be used; every request fails with it.
  std::string unusable;
};

// What one exchange brings back, whatever its status.
struct Answer {
  long status = 0;
  std::string statusLine;  // "404 Not Found"
  std::optional<std::string> retryAfter;
  std::string body;
};

namespace {

constexpr std::string_view defaultBaseURL = "https://api.ondrix.com/v1";

// Empty pages in a row that ReadAll follows while they say has_more; the next is not asked for.
constexpr int maxEmptyPagesInARow = 3;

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

// A header line without the blanks around it and its line end.
std::string_view trimBlanks(std::string_view text) {
  return trimRight(trimLeft(text, blanks), " \t\r\n");
}

// A header name is an HTTP token.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool ok =
        isAlphanumericASCII(static_cast<char>(c)) ||
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// No control character may reach the wire, so no value can start a header of its own.
bool isHeaderValue(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Collects one transfer's answer. With redirects followed, curl reports the header blocks of
// every response in turn, so each status line starts the record afresh.
struct Exchange {
  Answer answer;
  std::string reason;
  // The first Location header of the answer, trimmed; curl follows it when it is not empty.
  std::optional<std::string> location;
  // The bytes of the answer's header lines so far.
  size_t headerBytes = 0;
  bool headersTooLarge = false;
  // The body grew beyond maxAnswerBytes.
  bool tooLarge = false;
  // A connection was made (or reused) and the request is on its way.
  bool connected = false;
  // The final answer's headers were complete, so a later failure happened while reading it.
  bool answerStarted = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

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
  long status = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return;
    status = status * 10 + (c - '0');
  }
  exchange.answer.status = status;
  if (end != std::string_view::npos) exchange.reason = std::string(trimBlanks(rest.substr(end)));
}

bool isRedirect(long status) {
  return status >= 300 && status < 400 && status != 304;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  try {
    if (line.starts_with("HTTP/")) {
      onStatusLine(exchange, trimBlanks(line));
      exchange.headerBytes = 0;
    }
    // An endless stream of header lines would grow curl's own record of them without bound.
    exchange.headerBytes += line.size();
    if (exchange.headerBytes > maxHeaderBytes) {
      exchange.headersTooLarge = true;
      return 0;
    }
    if (line.starts_with("HTTP/")) return line.size();
    if (trimBlanks(line).empty()) {
      long status = exchange.answer.status;
      bool followed = isRedirect(status) && exchange.location && !exchange.location->empty();
      if (status >= 200 && !followed) exchange.answerStarted = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view name = line.substr(0, colon);
      std::string_view value = trimBlanks(line.substr(colon + 1));
      if (equalFoldASCII(name, "Retry-After") && !exchange.answer.retryAfter) {
        exchange.answer.retryAfter = std::string(value);
      } else if (equalFoldASCII(name, "Location") && !exchange.location) {
        exchange.location = std::string(value);
      }
    }
  } catch (...) {
    return 0;  // curl then ends the transfer with an error instead of letting it unwind C code
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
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

bool isHTTPS(const std::string& url) {
  return url.size() >= 8 && equalFoldASCII(std::string_view(url).substr(0, 8), "https://");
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
    if (!isToken(name)) return fail(fmt::format("invalid header name {}", quote(name)));
    // The value is left out of the message: it may be the API key.
    if (!isHeaderValue(value)) return fail(fmt::format("invalid value for header {}", quote(name)));
    // curl would refuse a request it cannot build as "out of memory".
    if (value.size() > maxHeaderValueBytes) {
      return fail(fmt::format("the value for header {} is longer than {} KiB", quote(name),
                              maxHeaderValueBytes >> 10));
    }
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
  if (!isToken(method)) return fail(fmt::format("invalid method {}", quote(method)));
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
  if (code == CURLE_OPERATION_TIMEDOUT && !exchange.connected) {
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
  if (headerTooLarge) return "request failed: the answer's headers are too large";
  if (exchange.errorBuffer[0] != '\0') return prefix + exchange.errorBuffer;
  return prefix + curl().easy_strerror(code);
}

// The body of an error answer as a Problem, or a Problem naming the status line when the body
// has no usable detail (an HTML error page, say).
Problem problemOf(const Answer& answer) {
  if (auto problem = decode<Problem>(answer.body); problem && !problem->Detail.empty()) {
    if (problem->Status == 0) problem->Status = answer.status;
    return std::move(*problem);
  }
  Problem problem;
  problem.Status = answer.status;
  problem.Detail = fmt::format("The API answered {}.", answer.statusLine);
  return problem;
}

// One request on its way: the handle and everything curl reads or writes through it, kept
// together at one address for as long as the transfer runs.
struct Transfer {
  std::string url;
  HandlePool::Handle easy;
  CurlSlist headers;
  Exchange exchange;
};

// Builds the transfer for one exchange, or says why it cannot be sent. curl reads the body where
// it is, not from a copy: it must outlive the transfer.
Result<std::unique_ptr<Transfer>> prepare(const Engine& engine, const Session::Settings& settings,
                                          std::string_view method, std::string_view path,
                                          const Headers& headers, const std::string& body) {
  if (!settings.unusable.empty()) return fail("failed to create request: " + settings.unusable);
  auto transfer = std::make_unique<Transfer>();
  transfer->url = settings.baseURL + std::string(path);
  if (auto ok = checkURL(transfer->url); !ok) {
    return fail(ok.error().wrapped("failed to create request: "));
  }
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
  // Certificates are checked either way.
  if (!settings.trustedCertificates.empty()) {
    curl().easy_setopt(handle, CURLOPT_CAINFO, settings.trustedCertificates.c_str());
  }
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
  // A redirect that names no target cannot be followed, and its body is not the answer asked
  // for. (One without a Location header at all is an answer of its own.)
  if (isRedirect(status) && exchange.location && exchange.location->empty()) {
    return fail(fmt::format("request failed: the server answered {} with an empty Location",
                            answer.statusLine));
  }
  return answer;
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

// The seconds to wait before the one retry of an answer: only a 429 whose Retry-After is a
// plain integer of at most a minute is retried, and a wait below zero is no wait.
std::optional<int64_t> retryWait(const Result<Answer>& answer) {
  if (!answer || answer->status != 429) return std::nullopt;
  if (!answer->retryAfter) return std::nullopt;
  auto seconds = parseDecimal(*answer->retryAfter);
  if (!seconds || *seconds > 60) return std::nullopt;
  return std::max<int64_t>(*seconds, 0);
}

// What the caller gets: the body of a success, or the error answer as a Problem.
Result<std::string> outcome(Result<Answer> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->status < 400) return std::move(answer->body);
  return fail(Error(problemOf(*answer)));
}

// A request between its attempts. Holds all it needs, so that it does not depend on the Session
// object, which may be moved while the request runs.
struct AsyncCall {
  Engine* engine;
  std::shared_ptr<const Session::Settings> settings;
  std::string method;
  std::string path;
  Headers headers;
  std::string payload;
  std::function<void(Result<std::string>)> done;
  bool retried = false;
};

void attempt(const std::shared_ptr<AsyncCall>& call, Clock::TimePoint notBefore) {
  auto prepared = prepare(*call->engine, *call->settings, call->method, call->path, call->headers,
                          call->payload);
  if (!prepared) {
    call->done(std::unexpected(std::move(prepared.error())));
    return;
  }
  std::shared_ptr<Transfer> transfer = std::move(*prepared);
  CURL* easy = transfer->easy.get();
  call->engine->start(
      easy,
      [call, transfer = std::move(transfer)](CURLcode result) mutable {
        auto answer = complete(*transfer, result, *call->settings);
        // Its handle goes back to the pool before the next request takes one.
        transfer.reset();
        if (!call->retried) {
          if (auto seconds = retryWait(answer)) {
            call->retried = true;
            // The wait is a timer of the engine, by its clock: no thread sleeps through it.
            attempt(call, call->engine->clock().now() + std::chrono::seconds(*seconds));
            return;
          }
        }
        call->done(outcome(std::move(answer)));
      },
      notBefore);
}

}  // namespace

std::string BaseURL(const Environment& environment) {
  std::string base = environment.get("ODX_API_URL");
  if (base.empty()) return std::string(defaultBaseURL);
  if (base.ends_with('/')) base.pop_back();
  return base;
}

std::string escapePathSegment(std::string_view segment) {
  // Dots stay, except in a segment that is just "." or "..": servers and proxies read those as
  // "this folder" and "the folder above", so a name typed as ".." would reach another resource.
  bool onlyDots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos &&
                  segment.size() <= 2;
  std::string escaped;
  escaped.reserve(segment.size());
  for (unsigned char c : segment) {
    bool keep = isAlphanumericASCII(static_cast<char>(c)) ||
                std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep && !(onlyDots && c == '.')) {
      escaped += static_cast<char>(c);
    } else {
      escaped += fmt::format("%{:02X}", c);
    }
  }
  return escaped;
}

namespace {
std::string escapeQueryPart(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (unsigned char c : text) {
    if (isAlphanumericASCII(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~') {
      escaped += static_cast<char>(c);
    } else if (c == ' ') {
      escaped += '+';
    } else {
      escaped += fmt::format("%{:02X}", c);
    }
  }
  return escaped;
}
}  // namespace

std::string encodeQuery(const std::map<std::string, std::string>& query) {
  std::string encoded;
  for (const auto& [name, value] : query) {
    if (!encoded.empty()) encoded += '&';
    encoded += escapeQueryPart(name);
    encoded += '=';
    encoded += escapeQueryPart(value);
  }
  return encoded;
}

namespace {

// A limit in whole seconds from the environment: the variable's value when it is set and not
// empty, else the default. A value that is not a whole number in the range is noted in
// unusable.
long secondsSetting(const Environment& environment, const char* name, long defaultValue, long least,
                    std::string& unusable) {
  std::string value = environment.get(name);
  if (value.empty()) return defaultValue;
  constexpr long most = 86400;
  auto number = parseDecimal(value);
  if (!number || *number < least || *number > most) {
    if (unusable.empty()) {
      unusable = fmt::format("{} is {}, not a whole number of seconds from {} to {}", name,
                             quote(value), least, most);
    }
    return defaultValue;
  }
  return static_cast<long>(*number);
}

}  // namespace

Session Session::Open(std::string apiKey, SessionOptions options) {
  const Environment environment =
      options.environment ? std::move(*options.environment) : platform::processEnvironment();
  auto settings = std::make_shared<Settings>();
  settings->apiKey = std::move(apiKey);
  settings->baseURL = BaseURL(environment);
  settings->connectTimeout = secondsSetting(environment, "ODX_CONNECT_TIMEOUT",
                                            settings->connectTimeout, 1, settings->unusable);
  // 0 lets a stalled exchange wait for ever, as it would without the limit.
  settings->lowSpeedTime = secondsSetting(environment, "ODX_LOW_SPEED_TIME", settings->lowSpeedTime,
                                          0, settings->unusable);
  // SSL_CERT_FILE names the certificates to trust, as it does for other programs built on
  // OpenSSL; empty or unset, the system's are trusted.
  settings->trustedCertificates = environment.get("SSL_CERT_FILE");
  if (!options.engine) options.engine = sharedEngine(std::move(options.clock));
  return Session(std::move(settings), std::move(options.engine));
}

std::shared_ptr<Engine> sharedEngine(std::shared_ptr<Clock> clock) {
  return std::make_shared<Engine>(clock ? std::move(clock) : steadyClock());
}

Session::Session(std::shared_ptr<const Settings> settings, std::shared_ptr<Engine> engine)
    : settings_(std::move(settings)), engine_(std::move(engine)) {}

Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

const std::string& Session::APIKey() const {
  return settings_->apiKey;
}

void Session::send(std::string method, std::string path, Headers headers, std::string payload,
                   std::function<void(Result<std::string>)> done) const {
  if (!engine_) {  // moved from
    done(fail("failed to create request: the session is no longer open"));
    return;
  }
  if (auto loaded = LoadCurl(); !loaded) {
    done(fail(loaded.error()));
    return;
  }
  auto call = std::make_shared<AsyncCall>(AsyncCall{engine_.get(), settings_, std::move(method),
                                                    std::move(path), std::move(headers),
                                                    std::move(payload), std::move(done)});
  attempt(call, {});
}

Result<std::string> Session::call(std::string_view method, std::string_view path,
                                  const Headers& headers,
                                  const std::optional<nlohmann::json>& body) const {
  auto payload = encodeBody(body);
  if (!payload) return std::unexpected(std::move(payload.error()));
  return callEncoded(method, path, headers, std::move(*payload));
}

Result<std::string> Session::callEncoded(std::string_view method, std::string_view path,
                                         const Headers& headers, std::string payload) const {
  std::promise<Result<std::string>> answered;
  auto answer = answered.get_future();
  send(std::string(method), std::string(path), headers, std::move(payload),
       [&answered](Result<std::string> result) { answered.set_value(std::move(result)); });
  return answer.get();
}

void Session::callAsync(std::string method, std::string path, Headers headers,
                        std::optional<nlohmann::json> body,
                        std::function<void(Result<std::string>)> done) const {
  auto payload = encodeBody(body);
  if (!payload) {
    done(std::unexpected(std::move(payload.error())));
    return;
  }
  send(std::move(method), std::move(path), std::move(headers), std::move(*payload),
       std::move(done));
}

void Session::readAsync(std::string path, std::function<void(Result<std::string>)> done) const {
  callAsync("GET", std::move(path), {}, std::nullopt, std::move(done));
}

Result<std::string> Session::Read(std::string_view path) const {
  return call("GET", path, {}, std::nullopt);
}

Result<std::string> Session::Write(std::string_view method, std::string_view path) const {
  return call(method, path, {}, std::nullopt);
}

Result<std::string> Session::Write(std::string_view method, std::string_view path,
                                   const nlohmann::json& body) const {
  return call(method, path, {}, body);
}

Result<std::string> Session::WriteOnce(std::string_view method, std::string_view path,
                                       std::string_view idempotencyKey, nlohmann::json body) const {
  Headers headers{{"Idempotency-Key", {std::string(idempotencyKey)}}};
  auto payload = encodeBody(body);
  if (!payload) return std::unexpected(std::move(payload.error()));
  // Only the encoded text travels on: a send's attachments are not kept twice while it does.
  body = nullptr;
  return callEncoded(method, path, headers, std::move(*payload));
}

namespace {

struct Page {
  std::vector<std::string> items;
  std::string nextCursor;
  bool hasMore = false;
};

std::string_view kindOf(std::string_view raw) {
  return kindName(jsonKindOf(raw));
}

Result<Page> parsePage(std::string_view text) {
  if (auto valid = jsontext::validate(text); !valid) return fail(valid.error());
  std::string_view value = trim(text, jsonSpace);
  Page page;
  if (value == "null") return page;
  if (!value.starts_with('{')) {
    return fail(fmt::format("json: cannot unmarshal {} into value of type Page", kindOf(value)));
  }
  auto members = jsontext::objectMembers(value);
  if (!members) return fail(members.error());
  auto mismatch = [](std::string_view raw, std::string_view field, std::string_view type) {
    return fail(fmt::format("json: cannot unmarshal {} into field Page.{} of type {}", kindOf(raw),
                            field, type));
  };
  for (const auto& [key, raw] : *members) {
    // A repeated key counts with its last value, as for every other answer.
    if (key == "data") {
      page.items.clear();
      if (raw == "null") continue;
      if (!raw.starts_with('[')) return mismatch(raw, "data", "array");
      auto elements = jsontext::arrayElements(raw);
      if (!elements) return fail(elements.error());
      page.items.assign(elements->begin(), elements->end());
    } else if (key == "next_cursor") {
      page.nextCursor.clear();
      if (raw == "null") continue;
      if (!raw.starts_with('"')) return mismatch(raw, "next_cursor", "string");
      try {
        page.nextCursor = nlohmann::json::parse(raw).get<std::string>();
      } catch (const nlohmann::json::exception&) {
        return fail("json: invalid string in field Page.next_cursor");
      }
    } else if (key == "has_more") {
      if (raw == "null") {
        page.hasMore = false;
      } else if (raw == "true" || raw == "false") {
        page.hasMore = raw == "true";
      } else {
        return mismatch(raw, "has_more", "boolean");
      }
    }
  }
  return page;
}

}  // namespace

Result<std::vector<std::string>> Session::ReadAll(std::string_view path, const Query& query) const {
  Query values{{"limit", "250"}};
  for (const auto& [name, value] : query) values[name] = value;

  std::vector<std::string> items;
  int emptyPages = 0;  // in a row
  for (;;) {
    auto answer = call("GET", fmt::format("{}?{}", path, encodeQuery(values)), {}, std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    auto page = parsePage(*answer);
    if (!page) return fail(page.error().wrapped("failed to parse response: "));
    emptyPages = page->items.empty() ? emptyPages + 1 : 0;
    for (auto& item : page->items) items.push_back(std::move(item));
    if (!page->hasMore) return items;
    // Following a missing or repeated cursor would ask for the same page forever, and a server
    // that hands out fresh cursors to empty pages would be followed forever too.
    if (page->nextCursor.empty()) {
      return fail("failed to parse response: has_more is true but next_cursor is empty");
    }
    if (emptyPages == maxEmptyPagesInARow) {
      return fail(
          fmt::format("failed to parse response: has_more is true after {} empty pages in a row",
                      maxEmptyPagesInARow));
    }
    auto sent = values.find("cursor");
    if (sent != values.end() && sent->second == page->nextCursor) {
      return fail(fmt::format("failed to parse response: next_cursor {} repeats the cursor sent",
                              quote(page->nextCursor)));
    }
    values["cursor"] = page->nextCursor;
  }
}

}  // namespace odx::httpapi
