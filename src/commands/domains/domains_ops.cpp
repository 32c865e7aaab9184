/*
 * Builds the queries that filter a domain list, runs the DNS check in a waiting and a callback
 * form, and words a record's state. Both forms of the check post to the same path and hand the
 * answer to checkedDNS, so they treat answers and failures alike.
 */
#include "commands/domains/domains_ops.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/common.h"

namespace odx::commands {

httpapi::Query searchFilter(std::string_view text) {
  httpapi::Query query;
  if (!text.empty()) query.emplace("query", std::string(text));
  return query;
}

httpapi::Query domainFilters(std::string_view text, bool needsDNS) {
  httpapi::Query query = searchFilter(text);
  if (needsDNS) query.emplace("receiving_ready", "false");
  return query;
}

namespace {

std::string dnsCheckPath(std::string_view domain) {
  return domainPath(domain) + "/dns-check";
}

Result<CheckedDNS> checkedDNS(Result<std::string> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto envelope = decode<httpapi::DNSCheckEnvelope>(*answer);
  if (!envelope) return std::unexpected(std::move(envelope.error()));
  // The answer is moved only now, after decode has read it, so raw keeps the text as it came
  // beside the decoded check.
  return CheckedDNS{std::move(*answer), std::move(envelope->dns_check)};
}

}  // namespace

Result<CheckedDNS> checkDNS(const httpapi::Session& session, std::string_view domain) {
  return checkedDNS(session.Write("POST", dnsCheckPath(domain)));
}

void checkDNSAsync(const httpapi::Session& session, std::string_view domain,
                   std::function<void(Result<CheckedDNS>)> done) {
  session.callAsync("POST", dnsCheckPath(domain), {}, std::nullopt,
                    [done = std::move(done)](Result<std::string> answer) {
                      done(checkedDNS(std::move(answer)));
                    });
}

std::string_view dnsRecordResult(const httpapi::DNSRecord& record) {
  // Tested before the record's kind, so a DMARC record in place reads "found" too.
  if (record.OK) return "found";
  return record.Record == "dmarc" ? "recommended" : "missing";
}

}  // namespace odx::commands
