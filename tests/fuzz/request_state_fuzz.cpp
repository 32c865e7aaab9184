// The requestState a client brings back with a call, which it may have made up or changed. Read
// as a state under the server's key, a text opens only when it is exactly what the server sealed:
// sealed again, it is the very same text; and a server that gave one state redeems that text
// alone, and only once.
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
  FUZZ_CHECK(!redeemed || text == given);
  if (redeemed) FUZZ_CHECK(!states.redeem(text, "ask", arguments));
  return 0;
}
