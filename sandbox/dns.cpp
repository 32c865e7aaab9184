/*
 * Simulates DNS for a connected domain: it works out the records the domain should have, lets a
 * request publish them, and checks what a lookup would find. Publishing writes the expected values
 * into the domain's dnsFound, or into dnsPending when a delay is given. A check first moves the
 * pending entries that are due into dnsFound, then judges each role by its own rule. Publishing
 * leaves the readiness flags alone; checkDNS sets them, so a published record counts only once a
 * check has run.
 */
#include "sandbox/dns.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "sandbox/routes.h"
#include "support/strings.h"

namespace odx::sandbox {

namespace {

// The two fields are independent: MX hosts under other priorities are ok and still carry a
// problem, while a missing record fails with an empty one.
struct Verdict {
  bool ok = false;
  std::string problem;
};

std::string recordBase(const DomainRecord& domain) {
  return domain.whitelabel.empty() ? std::string(kServiceZone) : domain.whitelabel;
}

// DNS names compare without case and with or without the final dot.
std::string canonicalName(std::string_view name) {
  std::string out = lowerASCII(name);
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

struct MxEntry {
  std::string priority;
  std::string host;
};

// Trims, then splits at the first space: "10 MX1.example.com." gives priority "10" and host
// "mx1.example.com". A value without a space is taken as a host with an empty priority. The
// priority stays text, so "010" and "10" differ.
MxEntry parseMx(std::string_view value) {
  std::string_view text = trim(value, blanks);
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {"", canonicalName(text)};
  return {std::string(text.substr(0, blank)), canonicalName(trim(text.substr(blank), blanks))};
}

// Every expected host must be there with its priority. Other MX hosts (a backup server) may
// stay unless the domain is strict about MX; hosts all there under other priorities still
// deliver, so that is a note, not a failure.
Verdict checkMx(const DomainRecord& domain, const ExpectedRecord& expected,
                const std::vector<std::string>& found) {
  std::vector<MxEntry> want, have;
  for (const std::string& v : expected.values) want.push_back(parseMx(v));
  for (const std::string& v : found) have.push_back(parseMx(v));
  bool hostsThere = true, prioritiesRight = true;
  for (const MxEntry& w : want) {
    auto it =
        std::find_if(have.begin(), have.end(), [&](const MxEntry& h) { return h.host == w.host; });
    // Priorities are compared only for hosts that are there; of two entries for the same host, the
    // first decides.
    if (it == have.end()) {
      hostsThere = false;
    } else if (it->priority != w.priority) {
      prioritiesRight = false;
    }
  }
  bool extras = std::any_of(have.begin(), have.end(), [&](const MxEntry& h) {
    return std::none_of(want.begin(), want.end(),
                        [&](const MxEntry& w) { return w.host == h.host; });
  });
  // Both expected hosts beside a backup host pass here unless mxStrict is set. With nothing found,
  // the expected hosts are missing and the check fails.
  if (!hostsThere || (extras && domain.mxStrict)) return {false, ""};
  if (!prioritiesRight) return {true, "mx_priority_mismatch"};
  return {true, ""};
}

// Takes a term such as "~all" or "include:example.com" in any case, after dropping one leading
// qualifier. Words in bare stand alone; those in prefixed need something after them, so "include:"
// by itself is refused. What follows the prefix isn't examined.
bool validSpfTerm(std::string_view term) {
  if (!term.empty() && std::string_view("+-~?").find(term.front()) != std::string_view::npos) {
    term.remove_prefix(1);
  }
  static const std::array<std::string_view, 4> bare = {"all", "a", "mx", "ptr"};
  static const std::array<std::string_view, 10> prefixed = {
      "include:", "a:", "a/", "mx:", "mx/", "ip4:", "ip6:", "exists:", "redirect=", "exp="};
  if (std::find(bare.begin(), bare.end(), lowerASCII(term)) != bare.end()) return true;
  std::string lower = lowerASCII(term);
  for (std::string_view p : prefixed) {
    if (lower.starts_with(p) && lower.size() > p.size()) return true;
  }
  return false;
}

// One SPF record may exist per name; ours must be included in it.
Verdict checkSpf(const std::vector<std::string>& found) {
  std::vector<std::string> spf;
  for (const std::string& v : found) {
    std::string t(trim(v, blanks));
    // Other TXT values are passed over. The space in the prefix matters: without it, "v=spf10"
    // would count as an SPF record too.
    if (lowerASCII(t) == "v=spf1" || lowerASCII(t).starts_with("v=spf1 ")) spf.push_back(t);
  }
  if (spf.empty()) return {false, ""};
  if (spf.size() > 1) return {false, "spf_several_records"};
  bool includesOurs = false;
  size_t start = 6;  // past "v=spf1"
  std::string_view record = spf.front();
  // For "v=spf1 include:spf.sandbox.ondrix.test ~all" the first pass finds the space at 6 and an
  // empty term, the next takes 7 to 38 (our include), the last 39 to 43. Repeated spaces give
  // empty terms, which are skipped.
  while (start < record.size()) {
    size_t end = record.find(' ', start);
    if (end == std::string_view::npos) end = record.size();
    std::string_view term = record.substr(start, end - start);
    if (!term.empty()) {
      // One bad term fails the whole record, so the loop can't stop early once our include is
      // seen.
      if (!validSpfTerm(term)) return {false, "spf_invalid"};
      if (lowerASCII(term) == fmt::format("include:spf.{}", kServiceZone)) includesOurs = true;
    }
    start = end + 1;
  }
  return {includesOurs, ""};
}

// Compares as sets, so order and repeats don't matter, but a missing or an extra value fails. With
// names set, values compare as DNS names; otherwise case counts, as in the DMARC text.
Verdict checkExact(const ExpectedRecord& expected, const std::vector<std::string>& found,
                   bool names) {
  auto norm = [&](std::string_view v) {
    std::string_view trimmed = trim(v, blanks);
    return names ? canonicalName(trimmed) : std::string(trimmed);
  };
  std::set<std::string> want, have;
  for (const std::string& v : expected.values) want.insert(norm(v));
  for (const std::string& v : found) have.insert(norm(v));
  return {want == have, ""};
}

// A lookup in the sandbox always finishes, except for names under .invalid, which stand for
// a domain whose DNS servers don't answer.
std::string lookupError(const DomainRecord& domain) {
  // The test is case-sensitive; connectDomain stores names in lower case, so that is enough for
  // them.
  if (domain.name.ends_with(".invalid")) {
    return fmt::format("The DNS servers of {} didn't answer in time.", domain.name);
  }
  return "";
}

Outcome runCheck(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  return jsonReply(Json{{"dns_check", checkDNS(**domain, call.now)}});
}

// Faults in records and delay_seconds are gathered in fields and answered together; the domain is
// touched only after both have passed.
Outcome publish(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  auto body = readObject(call.body, true);
  if (!body) return std::unexpected(body.error());
  Fields fields(*body);
  // Starts with every role, which stands when no list is given; a list replaces it.
  std::vector<std::string> roles(kDnsRoles.begin(), kDnsRoles.end());
  if (const nlohmann::json* list = fields.list("records")) {
    roles.clear();
    if (list->empty()) {
      fields.add("records", "Name at least one record, or leave out records to publish all.");
    }
    for (size_t i = 0; i < list->size(); ++i) {
      const nlohmann::json& item = (*list)[i];
      bool known = item.is_string() && std::find(kDnsRoles.begin(), kDnsRoles.end(),
                                                 item.get<std::string>()) != kDnsRoles.end();
      if (!known) {
        fields.add(fmt::format("records[{}]", i), "Use mx, spf, dkim_1, dkim_2 or dmarc.");
      } else if (std::find(roles.begin(), roles.end(), item.get<std::string>()) == roles.end()) {
        // A role named twice is kept once, so the answer lists it once.
        roles.push_back(item.get<std::string>());
      }
    }
  }
  // "delay_seconds": the records show up that long after this request, as they would once a
  // real provider's change has spread.
  std::optional<Clock::time_point> visibleAt;
  if (auto delay = body->find("delay_seconds"); delay != body->end()) {
    // The type test comes first because get would throw on a text or null. An unsigned number too
    // large for int64_t turns negative and is refused as well.
    if (!delay->is_number_integer() || delay->get<int64_t>() < 0 ||
        delay->get<int64_t>() > kMaxPublishDelaySeconds) {
      fields.add("delay_seconds", fmt::format("Use a whole number of seconds from 0 to {}.",
                                              kMaxPublishDelaySeconds));
    } else {
      // A delay of 0 still goes through dnsPending, and the next check at call.now or later makes
      // it visible.
      visibleAt = call.now + std::chrono::seconds(delay->get<int64_t>());
    }
  }
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));
  publishRecords(**domain, roles, visibleAt);
  Json published = Json::array();
  for (const std::string& role : roles) published.push_back(role);
  Json answer{{"domain", (*domain)->name}, {"published", std::move(published)}};
  if (visibleAt) answer["visible_at"] = rfc3339(*visibleAt);
  return jsonReply(answer);
}

}  // namespace

// Computed afresh from the domain on each call. For example.com the first DKIM target is
// "example.com.dkim1.sandbox.ondrix.test", or "example.com.dkim1.example.org" with the whitelabel
// example.org. Changing the whitelabel therefore makes DKIM values published earlier fail the next
// check.
std::vector<ExpectedRecord> expectedRecords(const DomainRecord& domain) {
  const std::string& name = domain.name;
  std::string base = recordBase(domain);
  return {
      {"mx",
       "MX",
       name,
       {fmt::format("10 mx1.{}", kServiceZone), fmt::format("20 mx2.{}", kServiceZone)}},
      {"spf", "TXT", name, {fmt::format("v=spf1 include:spf.{} ~all", kServiceZone)}},
      {"dkim_1",
       "CNAME",
       fmt::format("ondrix1._domainkey.{}", name),
       {fmt::format("{}.dkim1.{}", name, base)}},
      {"dkim_2",
       "CNAME",
       fmt::format("ondrix2._domainkey.{}", name),
       {fmt::format("{}.dkim2.{}", name, base)}},
      {"dmarc",
       "TXT",
       fmt::format("_dmarc.{}", name),
       {fmt::format("v=DMARC1; p=none; rua=mailto:dmarc@{}", kServiceZone)}},
  };
}

void publishRecords(DomainRecord& domain, const std::vector<std::string>& roles,
                    std::optional<Clock::time_point> visibleAt) {
  for (const ExpectedRecord& record : expectedRecords(domain)) {
    if (std::find(roles.begin(), roles.end(), record.role) == roles.end()) continue;
    if (visibleAt) {
      domain.dnsPending[record.role] = {record.values, *visibleAt};
    } else {
      // A publication still waiting must go, or a later check would put its values, perhaps made
      // for an earlier whitelabel, over the ones set here.
      domain.dnsPending.erase(record.role);
      domain.dnsFound[record.role] = record.values;
    }
  }
}

Json checkDNS(DomainRecord& domain, Clock::time_point now) {
  // An entry is due as soon as now reaches visibleAt. Erasing yields the next iterator, so only
  // the branch that keeps an entry advances it.
  for (auto it = domain.dnsPending.begin(); it != domain.dnsPending.end();) {
    if (it->second.visibleAt > now) {
      ++it;
      continue;
    }
    domain.dnsFound[it->first] = std::move(it->second.values);
    it = domain.dnsPending.erase(it);
  }
  std::string lookup = lookupError(domain);
  Json records = Json::array();
  std::map<std::string, bool> ok;
  for (const ExpectedRecord& record : expectedRecords(domain)) {
    // Stays empty when the lookup fails, so every record is then listed as not ok.
    std::vector<std::string> found;
    if (lookup.empty()) {
      if (auto it = domain.dnsFound.find(record.role); it != domain.dnsFound.end())
        found = it->second;
    }
    Verdict verdict;
    if (record.role == "mx") {
      verdict = checkMx(domain, record, found);
    } else if (record.role == "spf") {
      verdict = checkSpf(found);
    } else {
      verdict = checkExact(record, found, record.type == "CNAME");
    }
    ok[record.role] = verdict.ok;
    Json expected = Json::array(), foundJSON = Json::array();
    for (const std::string& v : record.values) expected.push_back(v);
    for (const std::string& v : found) foundJSON.push_back(v);
    records.push_back(Json{{"record", record.role},
                           {"type", record.type},
                           {"host", record.host},
                           {"expected", std::move(expected)},
                           {"found", std::move(foundJSON)},
                           {"ok", verdict.ok},
                           {"problem", verdict.problem}});
  }
  // A lookup that didn't finish proves nothing either way, so the readiness stays as it was.
  if (lookup.empty()) {
    // DMARC is reported but doesn't count here. Sending also needs receiving, so a failed MX or
    // SPF check turns both off.
    domain.receivingReady = ok["mx"] && ok["spf"];
    domain.sendingReady = domain.receivingReady && ok["dkim_1"] && ok["dkim_2"];
  }
  return Json{{"receiving_ready", domain.receivingReady},
              {"lookup_error", lookup},
              {"dns_host", domain.dnsHost},
              {"dns_host_guide", domain.dnsHostGuide},
              {"records", std::move(records)}};
}

// The path segment must keep the name {domain}, since domainOf reads it under that name.
void addDnsRoutes(Router& router) {
  router.add("POST", "/domains/{domain}/dns-check", runCheck);
  router.add("POST", "/sandbox/domains/{domain}/publish-dns", publish);
}

}  // namespace odx::sandbox
