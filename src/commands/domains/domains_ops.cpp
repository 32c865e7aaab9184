#include "commands/domains/domains_ops.h"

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

Result<CheckedDNS> checkDNS(const httpapi::Session& session, std::string_view domain) {
  auto answer = session.Write("POST", domainPath(domain) + "/dns-check");
  if (!answer) return std::unexpected(answer.error());
  auto envelope = decode<httpapi::DNSCheckEnvelope>(*answer);
  if (!envelope) return std::unexpected(envelope.error());
  return CheckedDNS{std::move(*answer), std::move(envelope->dns_check)};
}

std::string_view dnsRecordResult(const httpapi::DNSRecord& record) {
  if (record.OK) return "found";
  return record.Record == "dmarc" ? "recommended" : "missing";
}

}  // namespace odx::commands
