#include "httpapi/session.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "httpapi/engine.h"
#include "httpapi/problems.h"
#include "httpapi/transfer.h"
#include "platform/process.h"
#include "platform/regular_file.h"
#include "platform/system_error.h"
#include "support/numbers.h"
#include "support/quote.h"

namespace odx::httpapi {

namespace {

// The seconds to wait before the one retry of an answer: only a 429 whose Retry-After is a
// plain integer of at most a minute is retried, and a wait below zero is no wait.
std::optional<int64_t> retryWait(const Result<Answer>& answer) {
  if (!answer || answer->status != 429) return std::nullopt;
  if (!answer->retryAfter) return std::nullopt;
  auto seconds = parseDecimal(*answer->retryAfter);
  if (!seconds || *seconds > 60) return std::nullopt;
  return std::max<int64_t>(*seconds, 0);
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

// Whether a failed request is sent once more at once: a read that failed with the HTTP/2
// connection it was on, before any of its answer came. A server that goes away (GOAWAY) with
// requests in flight has not acted on those it did not take, and curl sends those again by
// itself, but one that it had just put on the closing connection fails instead. Reading again
// is harmless; a change is not sent twice on a guess.
bool resendable(const AsyncCall& call, CURLcode result, const Exchange& exchange) {
  return result == CURLE_HTTP2 && call.method == "GET" && !exchange.answerStarted;
}

void attempt(const std::shared_ptr<AsyncCall>& call, Clock::TimePoint notBefore) {
  auto prepared = prepare(*call->engine, *call->settings, call->method, call->path, call->headers,
                          call->payload);
  if (!prepared) {
    call->done(std::unexpected(std::move(prepared.error())));
    return;
  }
  std::shared_ptr<Transfer> transfer = std::move(*prepared);
  CURL* easy = transfer->easy.get();
  const StallLimit stallLimit{std::chrono::seconds(call->settings->lowSpeedTime),
                              &transfer->exchange.arrivals};
  call->engine->start(
      easy,
      [call, transfer = std::move(transfer)](CURLcode result) mutable {
        const bool resend = resendable(*call, result, transfer->exchange);
        auto answer = complete(*transfer, result, *call->settings);
        // Its handle goes back to the pool before the next request takes one.
        transfer.reset();
        if (!call->retried && resend) {
          call->retried = true;
          attempt(call, {});
          return;
        }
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
      notBefore, stallLimit);
}

constexpr std::string_view defaultBaseURL = "https://api.ondrix.com/v1";

// The most a file of certificates to trust may hold: many times the system's whole bundle.
constexpr size_t maxCertificateFileBytes = 4 << 20;

// The TLS library reads SSL_CERT_FILE when it makes a connection, where a named pipe would
// block it and a file without end would fill the memory; so the file is checked as the key
// file is read, once, when the session opens. Empty when it may be used.
std::string certificatesProblem(const std::string& path) {
  auto file = platform::readRegularFile(path, maxCertificateFileBytes);
  if (file) return "";
  switch (file.error().kind) {
    case platform::FileProblem::Kind::unreadable:
      return fmt::format("SSL_CERT_FILE is {}, which can't be read: {}", quote(path),
                         platform::systemReason(file.error().err));
    case platform::FileProblem::Kind::notAFile:
      return fmt::format("SSL_CERT_FILE is {}, {}, not a file of certificates", quote(path),
                         platform::fileKindName(file.error().mode));
    case platform::FileProblem::Kind::tooLarge:
      return fmt::format(
          "SSL_CERT_FILE is {}, which holds more than {} MiB, more than a file of "
          "certificates",
          quote(path), maxCertificateFileBytes >> 20);
  }
  return "";
}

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

std::string BaseURL(const Environment& environment) {
  std::string base = environment.get("ODX_API_URL");
  if (base.empty()) return std::string(defaultBaseURL);
  if (base.ends_with('/')) base.pop_back();
  return base;
}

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
  settings->trust = trustFromEnvironment(environment);
  // Only a TLS connection reads the file of certificates.
  if (!settings->trust.file.empty() && isHTTPS(settings->baseURL) && settings->unusable.empty()) {
    settings->unusable = certificatesProblem(settings->trust.file);
  }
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

}  // namespace odx::httpapi
