// The DNS model: checks find what was published, and the check sets the domain's readiness.
#include <gtest/gtest.h>

#include "sandbox/dns.h"
#include "sandbox_fixture.h"

namespace odx::sandbox::testing {
namespace {

// Indexes a check's records by their role, so that tests don't depend on positions. The records
// are copied and outlive the answer. A role that the check didn't report reads as null through [],
// so comparing its "ok" with true or false fails.
std::map<std::string, nlohmann::json> recordsByRole(const Answer& check) {
  std::map<std::string, nlohmann::json> out;
  for (const auto& r : check.body["dns_check"]["records"]) out[r["record"]] = r;
  return out;
}

TEST(SandboxDNS, PublishingMakesTheDomainForwardThenSend) {
  RunningSandbox sandbox;
  ASSERT_EQ(sandbox.post("/v1/domains", {{"domain", "new.example"}}).status, 201);

  Answer fresh = sandbox.call("POST", "/v1/domains/new.example/dns-check");
  ASSERT_EQ(fresh.status, 200) << fresh.text;
  // This refers into fresh, so fresh has to stay alive while check is used.
  const auto& check = fresh.body["dns_check"];
  EXPECT_EQ(check["receiving_ready"], false);
  EXPECT_EQ(check["lookup_error"], "");
  std::vector<std::string> roles;
  for (const auto& r : check["records"]) {
    roles.push_back(r["record"]);
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["found"], nlohmann::json::array());
    EXPECT_FALSE(r["expected"].empty());
  }
  // The order is checked too; DelayedRecordsShowUpAtTheirTime reads records 0 and 1 as mx and spf.
  EXPECT_EQ(roles, (std::vector<std::string>{"mx", "spf", "dkim_1", "dkim_2", "dmarc"}));
  auto mx = recordsByRole(fresh)["mx"];
  EXPECT_EQ(mx["type"], "MX");
  EXPECT_EQ(mx["host"], "new.example");
  // An MX value is the priority and the host in one string, so a wrong priority shows up as a
  // difference as well.
  EXPECT_EQ(mx["expected"], nlohmann::json::parse(
                                R"(["10 mx1.sandbox.ondrix.test","20 mx2.sandbox.ondrix.test"])"));

  // MX alone isn't enough to forward.
  ASSERT_EQ(
      sandbox.post("/v1/sandbox/domains/new.example/publish-dns", {{"records", {"mx"}}}).status,
      200);
  Answer mxOnly = sandbox.call("POST", "/v1/domains/new.example/dns-check");
  EXPECT_EQ(recordsByRole(mxOnly)["mx"]["ok"], true);
  EXPECT_EQ(recordsByRole(mxOnly)["mx"]["found"], mx["expected"]);
  EXPECT_EQ(mxOnly.body["dns_check"]["receiving_ready"], false);

  // Publishing changes nothing until a check finds it.
  ASSERT_EQ(
      sandbox.post("/v1/sandbox/domains/new.example/publish-dns", {{"records", {"spf"}}}).status,
      200);
  EXPECT_EQ(sandbox.get("/v1/domains/new.example").body["domain"]["receiving_ready"], false);
  Answer forwarding = sandbox.call("POST", "/v1/domains/new.example/dns-check");
  // Each publication adds to what is there: the MX records from the earlier step still count, and
  // with SPF the domain can receive.
  EXPECT_EQ(forwarding.body["dns_check"]["receiving_ready"], true);
  auto domain = sandbox.get("/v1/domains/new.example").body["domain"];
  EXPECT_EQ(domain["receiving_ready"], true);
  EXPECT_EQ(domain["sending_ready"], false);
  // The list filters by the readiness that the check stored, together with a part of the name.
  EXPECT_EQ(sandbox.get("/v1/domains?receiving_ready=true&query=new").body["data"].size(), 1u);

  // Without a body every record is published; DKIM makes it send.
  ASSERT_EQ(sandbox.call("POST", "/v1/sandbox/domains/new.example/publish-dns").status, 200);
  // Publishing alone doesn't change sending_ready, so this check has to come before the domain is
  // read.
  Answer all = sandbox.call("POST", "/v1/domains/new.example/dns-check");
  for (const auto& [role, record] : recordsByRole(all)) EXPECT_EQ(record["ok"], true) << role;
  EXPECT_EQ(sandbox.get("/v1/domains/new.example").body["domain"]["sending_ready"], true);

  // A record domain renames the DKIM targets: what was published no longer matches.
  ASSERT_EQ(sandbox.put("/v1/domains/new.example", {{"whitelabel", "mail.new.example"}}).status,
            200);
  // The expected DKIM target is built from the domain, "dkim1" and the record domain:
  // new.example.dkim1.mail.new.example. The published one still has the old target, so dkim_1
  // fails and sending stops. MX and SPF don't depend on the record domain, so receiving goes on.
  Answer renamed = sandbox.call("POST", "/v1/domains/new.example/dns-check");
  auto dkim = recordsByRole(renamed)["dkim_1"];
  EXPECT_EQ(dkim["ok"], false);
  EXPECT_EQ(dkim["expected"], nlohmann::json::array({"new.example.dkim1.mail.new.example"}));
  EXPECT_EQ(renamed.body["dns_check"]["receiving_ready"], true);
  EXPECT_EQ(sandbox.get("/v1/domains/new.example").body["domain"]["sending_ready"], false);
}

TEST(SandboxDNS, TheDemoHasMisconfiguredRecords) {
  RunningSandbox sandbox;
  Answer check = sandbox.call("POST", "/v1/domains/example.org/dns-check");
  auto records = recordsByRole(check);
  // A record can be ok and still have a problem: a different MX priority is only worth a warning,
  // as the right servers are found.
  EXPECT_EQ(records["mx"]["ok"], true);
  EXPECT_EQ(records["mx"]["problem"], "mx_priority_mismatch");
  EXPECT_EQ(records["spf"]["ok"], false);
  // SPF allows a single record per domain, so two of them fail even if one has the right value.
  // This is what keeps receiving_ready false, as MX is ok.
  EXPECT_EQ(records["spf"]["problem"], "spf_several_records");
  EXPECT_EQ(records["spf"]["found"].size(), 2u);
  EXPECT_EQ(records["dmarc"]["ok"], false);
  EXPECT_EQ(records["dmarc"]["found"], nlohmann::json::array({"v=DMARC1; p=reject"}));
  EXPECT_EQ(check.body["dns_check"]["receiving_ready"], false);
  // A DNS host can be recognised without there being a guide for it; example.com below has both.
  EXPECT_EQ(check.body["dns_check"]["dns_host"], "Sample Registrar");
  EXPECT_EQ(check.body["dns_check"]["dns_host_guide"], "");

  Answer active = sandbox.call("POST", "/v1/domains/example.com/dns-check");
  EXPECT_EQ(active.body["dns_check"]["receiving_ready"], true);
  EXPECT_EQ(active.body["dns_check"]["dns_host"], "Example DNS");
  EXPECT_NE(active.body["dns_check"]["dns_host_guide"], "");

  // Publishing fixes what was wrong.
  ASSERT_EQ(
      sandbox.post("/v1/sandbox/domains/example.org/publish-dns", {{"records", {"mx", "spf"}}})
          .status,
      200);
  // Publishing replaces what was found instead of adding to it. Otherwise the two SPF records
  // would remain and the domain still couldn't receive.
  Answer fixed = sandbox.call("POST", "/v1/domains/example.org/dns-check");
  EXPECT_EQ(recordsByRole(fixed)["mx"]["problem"], "");
  EXPECT_EQ(fixed.body["dns_check"]["receiving_ready"], true);
}

TEST(SandboxDNS, StrictMxRefusesOtherServers) {
  RunningSandbox sandbox;
  // Adds a third server beside the expected ones, directly in what a lookup finds, since
  // publishing gives only the right records.
  sandbox.server().withState([](State& state) {
    state.findDomain("example.com")->dnsFound["mx"].push_back("30 backup.mail.example");
  });
  // Each call runs a new check, which also stores the domain's readiness. The receiving_ready read
  // at the end relies on the call just before it.
  auto mxOk = [&] {
    return recordsByRole(sandbox.call("POST", "/v1/domains/example.com/dns-check"))["mx"]["ok"];
  };
  EXPECT_EQ(mxOk(), true);
  // Only the setting changes here, not the records: the same three servers are accepted before it
  // and refused after it.
  ASSERT_EQ(sandbox.put("/v1/domains/example.com", {{"mx_strict", true}}).status, 200);
  EXPECT_EQ(mxOk(), false);
  EXPECT_EQ(sandbox.get("/v1/domains/example.com").body["domain"]["receiving_ready"], false);
}

TEST(SandboxDNS, ALookupThatDoesNotFinishKeepsTheReadiness) {
  RunningSandbox sandbox;
  ASSERT_EQ(sandbox.post("/v1/domains", {{"domain", "slow.invalid"}}).status, 201);
  // All records are published, so only the lookup that doesn't finish can explain the result. The
  // new domain wasn't ready before, and that is what stays.
  ASSERT_EQ(sandbox.call("POST", "/v1/sandbox/domains/slow.invalid/publish-dns").status, 200);
  Answer check = sandbox.call("POST", "/v1/domains/slow.invalid/dns-check");
  EXPECT_EQ(check.body["dns_check"]["lookup_error"],
            "The DNS servers of slow.invalid didn't answer in time.");
  EXPECT_EQ(check.body["dns_check"]["receiving_ready"], false);
}

// A publication put off by delay_seconds is found by the checks from its time on; until then a
// lookup finds what it found before.
TEST(SandboxDNS, DelayedRecordsShowUpAtTheirTime) {
  // This test uses the model without a server and passes in the times itself. All of them count
  // from one now, so 19 and 20 seconds are exact.
  DomainRecord domain;
  domain.name = "later.example";
  const Clock::time_point now = Clock::now();
  publishRecords(domain, {"mx"});
  // This puts off all roles, mx among them, though mx is already out. The waiting publication must
  // not hide the one that is found now.
  publishRecords(domain, {kDnsRoles.begin(), kDnsRoles.end()}, now + std::chrono::seconds(20));

  Json before = checkDNS(domain, now + std::chrono::seconds(19));
  EXPECT_EQ(before["records"][0]["ok"], true) << "published at once, found at once";
  EXPECT_EQ(before["records"][1]["ok"], false);
  EXPECT_EQ(before["receiving_ready"], false);

  // At exactly 20 seconds the records are there, so the moment of publication itself counts. The
  // check also writes the readiness into domain, which the two lines after the loop read.
  Json after = checkDNS(domain, now + std::chrono::seconds(20));
  for (const auto& record : after["records"]) EXPECT_EQ(record["ok"], true) << record;
  EXPECT_TRUE(domain.receivingReady);
  EXPECT_TRUE(domain.sendingReady);

  // Published at once again, a record no longer waits.
  publishRecords(domain, {"spf"}, now + std::chrono::hours(1));
  // The check above took in the earlier waiting records, so spf was the only one left. Publishing
  // it at once has to remove the waiting entry too, not just add the record.
  publishRecords(domain, {"spf"});
  EXPECT_TRUE(domain.dnsPending.empty());
}

TEST(SandboxDNS, PublishTakesADelayInWholeSeconds) {
  RunningSandbox sandbox;
  Answer delayed = sandbox.post("/v1/sandbox/domains/example.net/publish-dns",
                                {{"records", {"mx", "spf"}}, {"delay_seconds", 30}});
  ASSERT_EQ(delayed.status, 200) << delayed.text;
  // The fixture's clock reads 09:00:00 and moves only when a test advances it, so a delay of 30
  // seconds gives exactly 09:00:30.
  EXPECT_EQ(delayed.body["visible_at"], "2026-06-01T09:00:30Z");
  Answer check = sandbox.call("POST", "/v1/domains/example.net/dns-check");
  EXPECT_EQ(check.body["dns_check"]["receiving_ready"], false);
  EXPECT_EQ(recordsByRole(check)["mx"]["ok"], false);
  // Half a minute on, they are found.
  sandbox.clock().advance(std::chrono::seconds(30));
  Answer later = sandbox.call("POST", "/v1/domains/example.net/dns-check");
  EXPECT_EQ(recordsByRole(later)["mx"]["ok"], true);
  EXPECT_EQ(later.body["dns_check"]["receiving_ready"], true);

  // A negative number, one second more than a day (24 * 60 * 60 = 86400), a fraction, and a number
  // given as a string.
  for (const nlohmann::json& bad :
       {nlohmann::json(-1), nlohmann::json(86401), nlohmann::json(1.5), nlohmann::json("30")}) {
    SCOPED_TRACE(bad.dump());
    Answer refused =
        sandbox.post("/v1/sandbox/domains/example.net/publish-dns", {{"delay_seconds", bad}});
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(refused.fields(), std::vector<std::string>{"delay_seconds"});
  }
}

TEST(SandboxDNS, PublishRefusesUnknownRecordsAndDomains) {
  RunningSandbox sandbox;
  Answer bad =
      sandbox.post("/v1/sandbox/domains/example.net/publish-dns", {{"records", {"mx", "spam", 3}}});
  EXPECT_EQ(bad.status, 422);
  // Both bad entries are reported, by their position counted from 0. The valid "mx" in front of
  // them isn't published either: a request is taken whole or not at all.
  EXPECT_EQ(bad.fields(), (std::vector<std::string>{"records[1]", "records[2]"}));
  // An empty list is an error, while a request without a body publishes every record.
  EXPECT_EQ(sandbox
                .post("/v1/sandbox/domains/example.net/publish-dns",
                      {{"records", nlohmann::json::array()}})
                .fields(),
            std::vector<std::string>{"records"});
  // Nothing was published by the refused requests.
  EXPECT_EQ(recordsByRole(sandbox.call("POST", "/v1/domains/example.net/dns-check"))["mx"]["ok"],
            false);

  EXPECT_EQ(sandbox.call("POST", "/v1/sandbox/domains/nope.example/publish-dns").status, 404);
  EXPECT_EQ(sandbox.call("POST", "/v1/domains/nope.example/dns-check").status, 404);
  // The path exists but takes only other methods, so reading it gives 405 and not 404.
  EXPECT_EQ(sandbox.get("/v1/domains/example.net/dns-check").status, 405);
}

}  // namespace
}  // namespace odx::sandbox::testing
