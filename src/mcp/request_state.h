// The requestState that goes out with a question put to the user in a call's reply, where the
// server may send no request of its own: the client carries it back when it makes the call again
// with the user's answer, and may have changed it on the way. So a state is sealed with an
// HMAC-SHA256 under a key of the server's own, drawn when it starts, and binds the answer to
// the one question it was given for: the tool, a digest of the call's exact arguments, a digest
// of the question, and a short lifetime. The server remembers the states it has taken back until
// they expire, so that each is taken once.
//
// A state is the Base64 text of these bytes: a format byte (1), the serial number the server
// gave it (8 bytes, big-endian), the steady-clock time it expires at in nanoseconds (8 bytes,
// big-endian, signed), the SHA-256 digests of the tool's name, of the arguments (their compact
// JSON text with sorted keys) and of the question, and the HMAC of all that.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/error.h"
#include "support/sha256.h"

namespace odx::mcp {

// What a state holds, once its seal has been checked.
struct SealedState {
  uint64_t serial = 0;
  int64_t expires = 0;  // nanoseconds of the steady clock
  Sha256Digest tool{};
  Sha256Digest arguments{};
  Sha256Digest question{};
};

// The bytes of a state under key, as Base64 text.
std::string sealState(const Sha256Digest& key, const SealedState& state);

// The state a text holds when it is one sealed under key; nothing for any other text.
std::optional<SealedState> openState(const Sha256Digest& key, std::string_view text);

// The digest of a call's arguments that a state binds.
Sha256Digest argumentsDigest(const nlohmann::json& arguments);

class RequestStates {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  RequestStates(const Sha256Digest& key, Now now, Clock::duration lifetime);

  // A new state for a question put to the user on behalf of a call of tool with arguments.
  std::string issue(std::string_view tool, const nlohmann::json& arguments,
                    std::string_view question);

  // Takes back a state that came with a call of tool with arguments: the digest of the question
  // it was given for. Fails, saying why, when the state is not one of ours (made up, changed, or
  // given by another server), was given for another tool or other arguments, has expired, or
  // was taken back before; a state that passes cannot be taken again.
  Result<Sha256Digest> redeem(std::string_view state, std::string_view tool,
                              const nlohmann::json& arguments);

  // How long a state lasts.
  Clock::duration lifetime() const { return lifetime_; }

 private:
  const Sha256Digest key_;
  const Now now_;
  const Clock::duration lifetime_;
  std::mutex mutex_;
  uint64_t lastSerial_ = 0;
  // The serial numbers of the states taken back, with when each expires.
  std::map<uint64_t, int64_t> redeemed_;
};

}  // namespace odx::mcp
