// How overview and settings name a domain's state.
#pragma once

#include <string>

#include "httpapi/records.h"
#include "platform/local_time.h"

namespace odx::commands {

// "blocked", "frozen", "removal on <date>" (in the zone), those that apply, joined by ", ".
std::string domainNote(const platform::TimeZone& zone, const httpapi::Domain& domain);

// "active" or "not active".
std::string readiness(bool ready);

}  // namespace odx::commands
