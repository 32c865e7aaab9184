/*
 * Turns a DNS check into the printed report and decides whether the records of a purpose are in
 * place. servesPurpose sorts records by role name; both the two printed groups and dnsInPlace rely
 * on it, so they agree on what counts as sending. The report prints the groups first, then one
 * status line, then the guide if there is one.
 */
#include "commands/domains/dns_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "commands/domains/domains_ops.h"
#include "support/strings.h"
#include "textout/textout.h"

namespace odx::commands {

namespace {

// Records by role name that belong to sending; every other role belongs to forwarding.
constexpr std::array<std::string_view, 3> sendingRecords{"dkim_1", "dkim_2", "dmarc"};

// Pairs a problem code, matched exactly, with the end of a sentence that starts with the record's
// type and host.
struct DNSProblem {
  std::string_view code;
  std::string_view text;
};

// What a problem note says after the record's type and host.
constexpr std::array<DNSProblem, 5> dnsProblems{{
    {"mx_priority_mismatch", "has the MX records with other priorities. Use the priorities above."},
    {"spf_several_records", "has more than one SPF record. Merge them into the one above."},
    {"spf_invalid", "has an SPF record that isn't valid."},
    {"spf_lookup_failed", "has an SPF record we couldn't look up."},
    {"spf_check_failed", "has an SPF record we couldn't check."},
}};

// Null for a code that isn't in the table; the caller then falls back to a note on the values
// found.
const DNSProblem* findProblem(std::string_view code) {
  for (const DNSProblem& problem : dnsProblems) {
    if (problem.code == code) return &problem;
  }
  return nullptr;
}

// One group: its title, the table of records to publish, then one note per problem.
void printDNSRecords(std::ostream& out, std::string_view title,
                     const std::vector<httpapi::DNSRecord>& records) {
  out << title << '\n';
  textout::Grid grid = textout::Columns(out, {"RESULT", "TYPE", "HOST", "VALUE"});
  std::vector<std::string> notes;
  for (const httpapi::DNSRecord& record : records) {
    std::string_view result = dnsRecordResult(record);
    // One row per expected value: a record with two gives two rows that share result, type and
    // host.
    for (const std::string& value : record.Expected) {
      grid.Row({std::string(result), record.Type, record.Host, value});
    }
    // A record gets at most one note, and a known problem wins over the values found. A record
    // that isn't OK but has nothing found gets none, as there is nothing to replace.
    if (const DNSProblem* problem = findProblem(record.Problem)) {
      notes.push_back(fmt::format("{} {} {}", record.Type, record.Host, problem->text));
    } else if (!record.OK && !record.Found.empty()) {
      notes.push_back(fmt::format("{} {} has {} now. Replace it with the value above.", record.Type,
                                  record.Host, join(record.Found, " and ")));
    }
  }
  // The notes refer to values "above", so the table has to be written before them.
  grid.Flush();
  for (const std::string& note : notes) textout::Line(out, note);
}

}  // namespace

bool servesPurpose(const httpapi::DNSRecord& record, DNSPurpose purpose) {
  if (purpose == DNSPurpose::all) return true;
  const bool sends = std::find(sendingRecords.begin(), sendingRecords.end(), record.Record) !=
                     sendingRecords.end();
  // True when both sides agree: dkim_1 for sending is true == true, mx for forwarding is false ==
  // false, and dkim_1 for forwarding is true == false, so it is left out. A role not in
  // sendingRecords counts as forwarding.
  return sends == (purpose == DNSPurpose::sending);
}

bool dnsInPlace(const httpapi::DNSCheck& check, DNSPurpose purpose) {
  // Without a finished lookup the records prove nothing, whatever their results say.
  if (!check.LookupError.empty()) return false;
  if (purpose != DNSPurpose::sending && !check.ReceivingReady) return false;
  // Only the result "missing" holds the purpose back; a record with another result passes, and so
  // does a purpose with no records.
  return std::none_of(check.Records.begin(), check.Records.end(), [&](const auto& record) {
    return servesPurpose(record, purpose) && dnsRecordResult(record) == "missing";
  });
}

void printDNSCheck(std::ostream& out, std::string_view domain, const httpapi::DNSCheck& check,
                   DNSPurpose verdictOn) {
  std::vector<httpapi::DNSRecord> forwarding;
  std::vector<httpapi::DNSRecord> sending;
  for (const httpapi::DNSRecord& record : check.Records) {
    (servesPurpose(record, DNSPurpose::sending) ? sending : forwarding).push_back(record);
  }

  // The forwarding group is printed even when it has no records, the sending group only when it
  // has some.
  printDNSRecords(out, "Forwarding records", forwarding);
  if (!sending.empty()) {
    out << '\n';
    printDNSRecords(out, "Sending records", sending);
  }
  out << '\n';

  std::string provider = check.DNSHost.empty() ? "your DNS provider" : check.DNSHost;
  // A failed lookup comes first, as it leaves no verdict to give. DNSPurpose::all takes the
  // forwarding branches below, which go by ReceivingReady alone and not by the rows above.
  if (!check.LookupError.empty()) {
    textout::Line(out, "The DNS lookup didn't finish: {}", check.LookupError);
  } else if (verdictOn == DNSPurpose::sending) {
    if (dnsInPlace(check, DNSPurpose::sending)) {
      out << "The sending records are in place.\n";
    } else {
      textout::Line(out,
                    "The sending records aren't all in place yet. Add the missing records at {}, "
                    "then run `ondrix dns {}` again.",
                    provider, domain);
    }
  } else if (check.ReceivingReady) {
    out << "Forwarding is active.\n";
  } else {
    textout::Line(out,
                  "Forwarding isn't active yet. Add the missing records at {}, then run `ondrix "
                  "dns {}` again.",
                  provider, domain);
  }
  if (!check.DNSHostGuide.empty()) {
    textout::Line(out, "Guide for {}: {}", provider, check.DNSHostGuide);
  }
}

}  // namespace odx::commands
