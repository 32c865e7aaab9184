// One exchange with the API through curl: the request built from what the session was opened
// with, the answer's status line, headers and body read as they arrive within their limits,
// and, for a transfer that failed, the reason in words. Only the session builds transfers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "httpapi/curl_library.h"
#include "httpapi/engine.h"
#include "httpapi/request_watch.h"
#include "httpapi/session.h"
#include "httpapi/trust.h"
#include "support/error.h"

namespace odx::httpapi {

// What each of a session's transfers is built from.
struct Session::Settings {
  std::string apiKey;
  std::string baseURL;
  // The certificates the environment named to trust (see trust.h).
  TrustedCertificates trust;
  // How long a connection attempt may take.
  long connectTimeout = 30;
  // How long an exchange may go on at less than one byte a second before it is given up; 0
  // lets it go on for ever.
  long lowSpeedTime = 60;
  // Told of every attempt; none when null.
  std::shared_ptr<RequestWatch> watch;
};

// What one exchange brings back, whatever its status.
struct Answer {
  long status = 0;
  std::string statusLine;  // "404 Not Found"
  std::optional<std::string> retryAfter;
  std::string body;
  std::string protocol;  // "HTTP/2", "HTTP/1.1"
};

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
  // Told of every piece of the answer as it comes.
  Arrivals arrivals;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

// One request on its way: the handle and everything curl reads or writes through it, kept
// together at one address for as long as the transfer runs.
struct Transfer {
  std::string url;
  HandlePool::Handle easy;
  CurlSlist headers;
  Exchange exchange;
};

// Takes one line of the answer's headers, as curl hands it over with its line end, into the
// exchange: a status line starts the record afresh, Retry-After and Location are kept, and the
// blank line marks the final answer's headers complete. False when the lines have grown past
// their limit or could not be kept: curl then ends the transfer.
bool takeHeaderLine(Exchange& exchange, std::string_view line);

// Whether the URL starts with "https://", in any case.
bool isHTTPS(std::string_view url);

// The body as compact JSON, or empty for none: the payload a transfer sends.
Result<std::string> encodeBody(const nlohmann::json& body);
Result<std::string> encodeBody(const std::optional<nlohmann::json>& body);

// Whether the exchange can be sent: its URL, method and headers, as prepare would build them,
// or why not ("failed to create request: ..."). Its transfer is prepared only later, when the
// engine admits it.
Result<void> checkRequest(const Session::Settings& settings, std::string_view method,
                          std::string_view path, const Headers& headers);

// Builds the transfer for one exchange that checkRequest has let through, or says why it cannot
// be had (out of memory). curl reads the body where it is, not from a copy: it must outlive the
// transfer.
Result<std::unique_ptr<Transfer>> prepare(const Engine& engine, const Session::Settings& settings,
                                          std::string_view method, std::string_view path,
                                          const Headers& headers, const std::string& body);

// The answer of a transfer that has ended with result.
Result<Answer> complete(Transfer& transfer, CURLcode result, const Session::Settings& settings);

}  // namespace odx::httpapi
