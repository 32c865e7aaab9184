// The report of a DNS check, which dns prints, and connect once the domain is added.
#pragma once

#include <iosfwd>
#include <string_view>

#include "httpapi/records.h"

namespace odx::commands {

// What a domain's records serve: forwarding (mx, spf and every record not for sending),
// sending (dkim_1, dkim_2 and dmarc), or both.
enum class DNSPurpose { forwarding, sending, all };

// Whether the record, by its role name, serves the purpose.
bool servesPurpose(const httpapi::DNSRecord& record, DNSPurpose purpose);

// Whether the check found every record of the purpose (a DMARC record is only recommended)
// and its lookup finished; for forwarding, also that forwarding is active.
bool dnsInPlace(const httpapi::DNSCheck& check, DNSPurpose purpose);

// The whole DNS report: the forwarding and sending groups, their notes, the status line and
// the provider's guide. domain is shown as the user typed it. The status line speaks of
// forwarding, unless verdictOn is sending: it then says whether the sending records are in
// place.
void printDNSCheck(std::ostream& out, std::string_view domain, const httpapi::DNSCheck& check,
                   DNSPurpose verdictOn = DNSPurpose::forwarding);

}  // namespace odx::commands
