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
#include "httpapi/request_watch.h"
#include "httpapi/transfer.h"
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

// A request from its first attempt to its outcome: what describes it, and, once the engine has
// admitted an attempt, that attempt's transfer. Holds all it needs, so that it does not depend
// on the Session object, which may be moved while the request runs.
struct AsyncCall final : Engine::Job, std::enable_shared_from_this<AsyncCall> {
  AsyncCall(Engine* engine, std::shared_ptr<const Session::Settings> settings, std::string method,
            std::string path, Headers headers, std::string payload,
            std::function<void(Result<std::string>)> done)
      : engine(engine),
        settings(std::move(settings)),
        method(std::move(method)),
        path(std::move(path)),
        headers(std::move(headers)),
        payload(std::move(payload)),
        done(std::move(done)) {}

  Admitted admit() override;
  void ended(CURLcode result) override;

  WatchedRequest watched() const { return {reinterpret_cast<uintptr_t>(this), method, path}; }

  Engine* engine;
  std::shared_ptr<const Session::Settings> settings;
  std::string method;
  std::string path;
  Headers headers;
  std::string payload;
  std::function<void(Result<std::string>)> done;
  bool retried = false;
  // When the attempt under way started, in real time, for its watch.
  std::chrono::steady_clock::time_point attemptStarted{};
  // The admitted attempt's transfer, or why it could not be prepared.
  std::unique_ptr<Transfer> transfer;
  std::optional<Error> unprepared;
};

// Whether a failed request is sent once more at once: a read that failed with the HTTP/2
// connection it was on, before any of its answer came. A server that goes away (GOAWAY) with
// requests in flight has not acted on those it did not take, and curl sends those again by
// itself, but one that it had just put on the closing connection fails instead. Reading again
// is harmless; a change is not sent twice on a guess.
bool resendable(const AsyncCall& call, CURLcode result, const Exchange& exchange) {
  return result == CURLE_HTTP2 && call.method == "GET" && !exchange.answerStarted;
}

// Tells the call's watch, if it has one, how its attempt ended.
void tellEnded(const AsyncCall& call, const Result<Answer>& answer,
               std::optional<std::chrono::seconds> retryIn, std::string_view retryReason) {
  RequestWatch* watch = call.settings->watch.get();
  if (watch == nullptr) return;
  AttemptOutcome ended;
  if (answer) {
    ended.status = answer->status;
    ended.statusLine = answer->statusLine;
    ended.protocol = answer->protocol;
    ended.bytes = answer->body.size();
  } else {
    ended.failure = answer.error().text();
  }
  ended.took = std::chrono::steady_clock::now() - call.attemptStarted;
  ended.retryIn = retryIn;
  ended.retryReason = retryReason;
  watch->ended(call.watched(), ended);
}

void attempt(const std::shared_ptr<AsyncCall>& call, Clock::TimePoint notBefore);

// Ends the call's attempt with what its transfer brought: a retry, or the call's outcome.
void attemptEnded(const std::shared_ptr<AsyncCall>& call, bool resend, Result<Answer> answer) {
  if (!call->retried && resend) {
    call->retried = true;
    tellEnded(*call, answer, std::chrono::seconds(0),
              "the HTTP/2 connection failed before the answer began");
    attempt(call, {});
    return;
  }
  if (!call->retried) {
    if (auto seconds = retryWait(answer)) {
      call->retried = true;
      // The wait is a timer of the engine, by its clock: no thread sleeps through it. It is
      // measured from before the watch is told of it, so that the two count from one instant.
      const Clock::TimePoint due = call->engine->clock().now() + std::chrono::seconds(*seconds);
      tellEnded(*call, answer, std::chrono::seconds(*seconds), "the service asked to wait");
      attempt(call, due);
      return;
    }
  }
  tellEnded(*call, answer, std::nullopt, "");
  call->done(outcome(std::move(answer)));
}

Engine::Job::Admitted AsyncCall::admit() {
  auto prepared = prepare(*engine, *settings, method, path, headers, payload);
  if (!prepared) {
    unprepared = std::move(prepared.error());
    return {};
  }
  transfer = std::move(*prepared);
  return {transfer->easy.get(),
          StallLimit{std::chrono::seconds(settings->lowSpeedTime), &transfer->exchange.arrivals}};
}

void AsyncCall::ended(CURLcode result) {
  std::shared_ptr<AsyncCall> call = shared_from_this();
  if (!transfer) {
    // Never admitted (the engine ended it first), or not prepared (out of memory).
    Error error = unprepared
                      ? std::move(*unprepared)
                      : Error(std::string("request failed: ") + curl().easy_strerror(result));
    unprepared.reset();
    attemptEnded(call, false, std::unexpected(std::move(error)));
    return;
  }
  const bool resend = resendable(*this, result, transfer->exchange);
  auto answer = complete(*transfer, result, *settings);
  // Its handle goes back to the pool before the next request takes one.
  transfer.reset();
  attemptEnded(call, resend, std::move(answer));
}

void attempt(const std::shared_ptr<AsyncCall>& call, Clock::TimePoint notBefore) {
  // What cannot be sent fails now; the transfer itself is prepared when the engine admits it.
  if (auto sendable = checkRequest(*call->settings, call->method, call->path, call->headers);
      !sendable) {
    call->done(std::unexpected(std::move(sendable.error())));
    return;
  }
  // A retry that waits for its time starts when that comes.
  Clock::TimePoint now = call->engine->clock().now();
  call->attemptStarted =
      std::chrono::steady_clock::now() + std::max(notBefore - now, Clock::Duration::zero());
  if (call->settings->watch) call->settings->watch->started(call->watched());
  call->engine->start(call, notBefore);
}

constexpr std::string_view defaultBaseURL = "https://api.ondrix.com/v1";

// The most a file of certificates to trust may hold: many times the system's whole bundle.
constexpr size_t maxCertificateFileBytes = 4 << 20;

// The TLS library reads SSL_CERT_FILE when it makes a connection, where a named pipe would
// block it and a file without end would fill the memory; so the file is checked as the key
// file is read, once, when the session opens.
Result<void> checkCertificates(const std::string& path) {
  auto file = platform::readRegularFile(path, maxCertificateFileBytes);
  if (file) return {};
  switch (file.error().kind) {
    case platform::FileProblem::Kind::unreadable:
      return fail(fmt::format("SSL_CERT_FILE is {}, which can't be read: {}", quote(path),
                              platform::systemReason(file.error().err)));
    case platform::FileProblem::Kind::notAFile:
      return fail(fmt::format("SSL_CERT_FILE is {}, {}, not a file of certificates", quote(path),
                              platform::fileKindName(file.error().mode)));
    case platform::FileProblem::Kind::tooLarge:
      return fail(
          fmt::format("SSL_CERT_FILE is {}, which holds more than {} MiB, more than a file of "
                      "certificates",
                      quote(path), maxCertificateFileBytes >> 20));
  }
  return {};
}

// A limit in whole seconds from the environment: the variable's value when it is set and not
// empty, else the default.
Result<long> secondsSetting(const Environment& environment, const char* name, long defaultValue,
                            long least) {
  std::string value = environment.get(name);
  if (value.empty()) return defaultValue;
  constexpr long most = 86400;
  auto number = parseDecimal(value);
  if (!number || *number < least || *number > most) {
    return fail(fmt::format("{} is {}, not a whole number of seconds from {} to {}", name,
                            quote(value), least, most));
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

Result<Session> Session::Open(std::string apiKey, const Environment& environment,
                              SessionOptions options) {
  auto settings = std::make_shared<Settings>();
  settings->apiKey = std::move(apiKey);
  settings->watch = std::move(options.watch);
  settings->baseURL = BaseURL(environment);
  auto connectTimeout =
      secondsSetting(environment, "ODX_CONNECT_TIMEOUT", settings->connectTimeout, 1);
  if (!connectTimeout) return std::unexpected(std::move(connectTimeout.error()));
  settings->connectTimeout = *connectTimeout;
  // 0 lets a stalled exchange wait for ever, as it would without the limit.
  auto lowSpeedTime = secondsSetting(environment, "ODX_LOW_SPEED_TIME", settings->lowSpeedTime, 0);
  if (!lowSpeedTime) return std::unexpected(std::move(lowSpeedTime.error()));
  settings->lowSpeedTime = *lowSpeedTime;
  settings->trust = trustFromEnvironment(environment);
  // Only a TLS connection reads the file of certificates.
  if (!settings->trust.file.empty() && isHTTPS(settings->baseURL)) {
    if (auto usable = checkCertificates(settings->trust.file); !usable) {
      return std::unexpected(std::move(usable.error()));
    }
  }
  if (!options.engine) options.engine = newEngine(std::move(options.clock));
  return Session(std::move(settings), std::move(options.engine));
}

std::shared_ptr<Engine> newEngine(std::shared_ptr<Clock> clock) {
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
  auto call =
      std::make_shared<AsyncCall>(engine_.get(), settings_, std::move(method), std::move(path),
                                  std::move(headers), std::move(payload), std::move(done));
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
