// An answer of GET /account, for the tests of the commands that read the account.
#pragma once

namespace odx::testing {

inline constexpr const char* accountAnswer = R"({"account":{
  "email":"you@example.com",
  "plan":{"title":"Pro","cycle":"yearly","limits":{"domains":10,"aliases_per_domain":5,
    "rules_per_domain":0,"forwards_a_month":20000,"sends_a_month":5000,"log_days":90}},
  "subscription":{"renews_at":"2027-03-01T10:00:00Z","ends_at":""}}})";

}  // namespace odx::testing
