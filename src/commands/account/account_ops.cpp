/*
 * Reads the account once and returns the raw answer beside the decoded record, so that a caller
 * can print either without a second request.
 */
#include "commands/account/account_ops.h"

#include <utility>

#include "commands/common.h"

namespace odx::commands {

Result<std::pair<std::string, httpapi::Account>> fetchAccount(const httpapi::Session& session) {
  auto answer = session.Read("/account");
  if (!answer) return std::unexpected(answer.error());
  auto envelope = decode<httpapi::AccountEnvelope>(*answer);
  if (!envelope) return std::unexpected(envelope.error());
  return std::pair{std::move(*answer), std::move(envelope->account)};
}

}  // namespace odx::commands
