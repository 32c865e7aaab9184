// The report of a DNS check, which dns prints, and connect once the domain is added.
#pragma once

#include <iosfwd>
#include <string_view>

#include "httpapi/records.h"

namespace odx::commands {

// The whole DNS report: the forwarding and sending groups, their notes, the status line and
// the provider's guide. domain is shown as the user typed it.
void printDNSCheck(std::ostream& out, std::string_view domain, const httpapi::DNSCheck& check);

}  // namespace odx::commands
