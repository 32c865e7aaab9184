// How overview and settings name a domain's state.
#pragma once

#include <string>

#include "httpapi/records.h"

namespace odx::commands {

// "blocked", "frozen", "removal on <date>", those that apply, joined by ", ".
std::string domainNote(const httpapi::Domain& domain);

// "active" or "not active".
std::string readiness(bool ready);

}  // namespace odx::commands
