// The domain operations that other groups and the assistant server share. Each takes what it
// needs (a session, the user's words), returns the answer or an error, and prints nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "httpapi/records.h"
#include "httpapi/session.h"
#include "support/error.h"

namespace odx::commands {

// {"query": text} when text is not empty, else no filter: the search of a list.
httpapi::Query searchFilter(std::string_view text);

// The domain list's query: searchFilter, plus {"receiving_ready": "false"} when only domains
// that don't forward yet are wanted.
httpapi::Query domainFilters(std::string_view text, bool needsDNS);

// A DNS check as the service answered it, and decoded.
struct CheckedDNS {
  std::string raw;
  httpapi::DNSCheck check;
};

// Asks the service to check the domain's DNS now (POST .../dns-check).
Result<CheckedDNS> checkDNS(const httpapi::Session& session, std::string_view domain);

// checkDNS without waiting: returns at once, and done gets what checkDNS would have returned,
// as Session::callAsync's done does.
void checkDNSAsync(const httpapi::Session& session, std::string_view domain,
                   std::function<void(Result<CheckedDNS>)> done);

// How the DNS report names a record's state: "found", "recommended" for a DMARC record not in
// place (the domain forwards and sends without it), else "missing".
std::string_view dnsRecordResult(const httpapi::DNSRecord& record);

}  // namespace odx::commands
