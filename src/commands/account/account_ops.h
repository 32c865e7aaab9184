// What the account's commands share: the account behind the key.
#pragma once

#include <string>
#include <utility>

#include "httpapi/records.h"
#include "httpapi/session.h"
#include "support/error.h"

namespace odx::commands {

// The account behind the session's key: the raw answer (for JSON output) and the record.
Result<std::pair<std::string, httpapi::Account>> fetchAccount(const httpapi::Session& session);

}  // namespace odx::commands
