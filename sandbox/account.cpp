// The account behind the key, and one-time dashboard sign-in links.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "sandbox/routes.h"

namespace odx::sandbox {

namespace {

// Counted from the call's time, so a link made at 12:00:00 still works at 12:09:59 and is refused
// from 12:10:00 on.
constexpr auto kSignInLifetime = std::chrono::minutes(10);

Outcome getAccount(const Call&, State& state) {
  return jsonReply(Json{{"account", accountJSON(state.account)}});
}

Outcome createSignInLink(const Call& call, State& state) {
  // One instant serves both the clean-up and the new expiry. The clean-up runs only here, so used
  // and expired links stay in the list until someone asks for the next one.
  const Clock::time_point now = call.now;
  // Links that can no longer be used are of no interest; dropping them keeps the list short.
  std::erase_if(state.signIns, [&](const SignInToken& t) { return t.used || t.expiresAt <= now; });
  SignInToken token{randomHex(24), now + kSignInLifetime, false};
  state.signIns.push_back(token);
  return jsonReply(Json{{"url", fmt::format("{}/sign-in/{}", state.origin, token.token)},
                        {"expires_at", rfc3339(token.expiresAt)}},
                   201);
}

}  // namespace

void addAccountRoutes(Router& router) {
  router.add("GET", "/account", getAccount);
  router.add("POST", "/account/sign-in-links", createSignInLink);
}

// Passing use as false checks a link and shows the page without spending it; only a call with use
// true makes later calls fail.
Reply signInPage(State& state, std::string_view token, bool use, Clock::time_point now) {
  auto it = std::find_if(state.signIns.begin(), state.signIns.end(),
                         [&](const SignInToken& t) { return t.token == token; });
  // Unknown, used and expired links get the same answer, so it makes no difference whether
  // createSignInLink has already dropped the record.
  if (it == state.signIns.end() || it->used || it->expiresAt <= now) {
    return textPage(410,
                    "This sign-in link has expired or was used already. Ask for a new one "
                    "with: ondrix dashboard\n");
  }
  if (use) it->used = true;
  return textPage(200, fmt::format("You are signed in as {}.\nThe sandbox has no dashboard; "
                                   "this page shows that the link worked.\n",
                                   state.account.email));
}

}  // namespace odx::sandbox
