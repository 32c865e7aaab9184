// The requestState a client brings back with a call, which it may have made up or changed. Read
// as a state under the server's key, a text opens only when it is exactly what was sealed under
// it: sealed again, it is the very same text. A server redeems only such a text, for the tool
// and the arguments it names, and only once; the state it gave itself is one of them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "mcp/request_state.h"
#include "support/base64.h"

namespace {

// The key and the clock the corpus's states were sealed with.
odx::Sha256Digest fuzzKey() {
  odx::Sha256Digest key;
  key.fill(7);
  return key;
}

std::chrono::steady_clock::time_point fuzzNow() {
  return std::chrono::steady_clock::time_point(std::chrono::seconds(1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const odx::Sha256Digest key = fuzzKey();

  if (auto bytes = odx::decodeBase64(text)) {
    std::string again;
    odx::appendBase64(again, *bytes);
    FUZZ_CHECK(again == text);
  }
  if (auto state = odx::mcp::openState(key, text)) {
    FUZZ_CHECK(odx::mcp::sealState(key, *state) == text);
  }

  odx::mcp::RequestStates states(key, fuzzNow, std::chrono::minutes(10));
  const nlohmann::json arguments = nlohmann::json::object();
  const std::string given = states.issue("ask", arguments, "Delete?");
  auto redeemed = states.redeem(text, "ask", arguments);
  if (redeemed) {
    auto state = odx::mcp::openState(key, text);
    FUZZ_CHECK(state && odx::sameDigest(state->question, *redeemed));
    FUZZ_CHECK(!states.redeem(text, "ask", arguments));
  }
  FUZZ_CHECK(text == given || !states.redeem(given, "echo", arguments));
  FUZZ_CHECK(text == given || states.redeem(given, "ask", arguments));
  return 0;
}
