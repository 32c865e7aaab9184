/*
 * Seals what a question was asked about into a text the client carries, and checks that text when
 * it comes back. issue fills a SealedState and sealState packs it into fixed-position bytes with
 * an HMAC at the end; redeem has openState undo this, then compares tool, arguments and time
 * before it marks the serial as used. The mutex guards only the serial counter and the map of used
 * serials.
 */
#include "mcp/request_state.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/base64.h"

namespace odx::mcp {

namespace {

constexpr unsigned char kFormat = 1;
constexpr size_t kDigestBytes = std::tuple_size_v<Sha256Digest>;
// With 32-byte digests this is 113 bytes: the format at 0, the serial at 1, the expiry at 9, and
// the digests at 17, 49 and 81. The HMAC follows at 113. openState reads by these offsets, so a
// change of layout must be made there and in sealState together.
constexpr size_t kPayloadBytes = 1 + 8 + 8 + 3 * kDigestBytes;

void appendNumber(std::string& bytes, uint64_t number) {
  for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>(number >> shift);
}

uint64_t readNumber(std::string_view bytes) {
  uint64_t number = 0;
  // Where char is signed, a byte such as 0xFF would widen to a number with all its high bits set
  // and overwrite the bytes already read; the cast prevents that.
  for (char byte : bytes.substr(0, 8)) number = number << 8 | static_cast<unsigned char>(byte);
  return number;
}

void appendDigest(std::string& bytes, const Sha256Digest& digest) {
  bytes += digestBytes(digest);
}

// Needs at least kDigestBytes in bytes, as the copy does not look at the length; openState has
// checked the total size before it calls this.
Sha256Digest readDigest(std::string_view bytes) {
  Sha256Digest digest;
  std::copy_n(bytes.begin(), kDigestBytes, digest.begin());
  return digest;
}

std::string_view keyBytes(const Sha256Digest& key) {
  return digestBytes(key);
}

int64_t nanoseconds(RequestStates::Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

std::string sealState(const Sha256Digest& key, const SealedState& state) {
  std::string bytes;
  bytes += static_cast<char>(kFormat);
  appendNumber(bytes, state.serial);
  appendNumber(bytes, static_cast<uint64_t>(state.expires));
  appendDigest(bytes, state.tool);
  appendDigest(bytes, state.arguments);
  appendDigest(bytes, state.question);
  // The HMAC is computed before anything is appended, so it covers the format byte and all the
  // fields but not itself.
  appendDigest(bytes, hmacSha256(keyBytes(key), bytes));
  std::string text;
  appendBase64(text, bytes);
  return text;
}

std::optional<SealedState> openState(const Sha256Digest& key, std::string_view text) {
  // Read no further than a state's length: anything longer is none of ours.
  if (text.size() != base64Length(kPayloadBytes + kDigestBytes)) return std::nullopt;
  auto bytes = decodeBase64(text);
  // Base64 texts of equal length can decode to different numbers of bytes, depending on padding,
  // so the decoded size is checked too; the fixed offsets below rely on it.
  if (!bytes || bytes->size() != kPayloadBytes + kDigestBytes) return std::nullopt;
  std::string_view all = *bytes;
  std::string_view payload = all.substr(0, kPayloadBytes);
  if (!sameDigest(hmacSha256(keyBytes(key), payload), readDigest(all.substr(kPayloadBytes))))
    return std::nullopt;
  if (static_cast<unsigned char>(payload[0]) != kFormat) return std::nullopt;
  SealedState state;
  state.serial = readNumber(payload.substr(1));
  state.expires = static_cast<int64_t>(readNumber(payload.substr(9)));
  state.tool = readDigest(payload.substr(17));
  state.arguments = readDigest(payload.substr(17 + kDigestBytes));
  state.question = readDigest(payload.substr(17 + 2 * kDigestBytes));
  return state;
}

Sha256Digest argumentsDigest(const nlohmann::json& arguments) {
  // The replace handler writes a substitute character for invalid UTF-8, where the default one
  // would throw.
  return sha256(arguments.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

RequestStates::RequestStates(const Sha256Digest& key, Now now, Clock::duration lifetime)
    : key_(key), now_(std::move(now)), lifetime_(lifetime) {}

std::string RequestStates::issue(std::string_view tool, const nlohmann::json& arguments,
                                 std::string_view question) {
  SealedState state;
  {
    std::lock_guard lock(mutex_);
    state.serial = ++lastSerial_;
  }
  state.expires = nanoseconds(now_() + lifetime_);
  state.tool = sha256(tool);
  state.arguments = argumentsDigest(arguments);
  state.question = sha256(question);
  return sealState(key_, state);
}

Result<Sha256Digest> RequestStates::redeem(std::string_view text, std::string_view tool,
                                           const nlohmann::json& arguments) {
  auto state = openState(key_, text);
  if (!state) {
    return fail(
        "The requestState is not one this server gave, or it was changed on the way, so nothing "
        "was done. Call the tool again without it to ask the user.");
  }
  if (!sameDigest(state->tool, sha256(tool))) {
    return fail("The requestState was given for a call of another tool, so nothing was done.");
  }
  if (!sameDigest(state->arguments, argumentsDigest(arguments))) {
    return fail(
        "The requestState was given for this tool with other arguments, so nothing was done. Call "
        "the tool again without it to ask the user about these.");
  }
  int64_t now = nanoseconds(now_());
  // The purge and the expiry test below use the same now and the same comparison, so a serial
  // dropped here because its time is up is also refused as expired in this call.
  std::lock_guard lock(mutex_);
  // States that have expired need no remembering: they fail on their time.
  std::erase_if(redeemed_, [&](const auto& each) { return each.second <= now; });
  if (state->expires <= now) {
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(lifetime_).count();
    return fail(fmt::format(
        "The requestState has expired (the user has {} minutes to answer), so nothing was done. "
        "Call the tool again without it to ask the user anew.",
        minutes));
  }
  // emplace inserts nothing when the serial is present, which makes the test and the marking one
  // step under the lock: of two calls bringing the same state, one gets through. It comes last so
  // that a call refused for its tool or arguments doesn't use the state up.
  if (!redeemed_.emplace(state->serial, state->expires).second) {
    return fail(
        "The requestState has been used already, so nothing was done. Call the tool again "
        "without it to ask the user anew.");
  }
  return state->question;
}

}  // namespace odx::mcp
