// Email arriving at a domain, as the sandbox plays it. A sandbox-only request delivers a test
// email; it goes where the domain's first matching rule, else its aliases, say (a paused alias by
// its pause mode) and leaves an entry in the domain's activity log for each place it went. A
// forwarded email keeps a stored copy, served at /stored/<token> until it expires.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "sandbox/routes.h"
#include "sandbox/rule_match.h"
#include "sandbox/validate.h"

namespace odx::sandbox {

namespace {

constexpr int kStoredCopyDays = 3;

// A test email as the deliver request gives it.
struct ArrivingEmail {
  std::string from;
  std::string to;
  std::string subject;
  std::string text;
  std::map<std::string, std::string> headers;  // such as List-Id; never From, To or Subject

  // A header's value, its name compared without case; empty when the email has none.
  std::string header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (equalFoldASCII(key, name)) return value;
    }
    return "";
  }

  IncomingEmail asRulesSeeIt() const {
    return {from, to, header("Cc"), header("Reply-To"), subject, text, header("List-Id")};
  }
};

// What becomes of an email: the status and message of its event, and where it is forwarded
// when it is delivered.
struct Decision {
  std::string status;
  std::string message;
  std::vector<Destination> destinations;
};

std::string_view localPart(std::string_view address) {
  return address.substr(0, address.rfind('@'));
}

std::string domainPart(std::string_view address) {
  return lowerASCII(address.substr(address.rfind('@') + 1));
}

// Whether the name fits an alias name with wildcards, letters compared without case: each "*"
// stands for one or more characters. A table of prefixes, so that no pattern takes long.
bool fitsWildcards(std::string_view pattern, std::string_view name) {
  // fits[j]: the pattern so far fits the first j characters of the name.
  std::vector<char> fits(name.size() + 1, 0);
  fits[0] = 1;
  for (char p : pattern) {
    std::vector<char> next(name.size() + 1, 0);
    for (size_t j = 1; j <= name.size(); ++j) {
      next[j] = p == '*' ? (fits[j - 1] || next[j - 1])
                         : (fits[j - 1] && lowerASCII(p) == lowerASCII(name[j - 1]));
    }
    fits = std::move(next);
  }
  return fits[name.size()];
}

// The alias that takes email for the name: the alias of that name, else the first whose
// wildcards fit it, else the catch-all "*".
const AliasRecord* recipientAlias(const DomainRecord& domain, std::string_view name) {
  const auto find = [&](auto&& fits) -> const AliasRecord* {
    auto it = std::find_if(domain.aliases.begin(), domain.aliases.end(), fits);
    return it == domain.aliases.end() ? nullptr : &*it;
  };
  if (const AliasRecord* alias = find([&](const AliasRecord& a) {
        return a.name.find('*') == std::string::npos && equalFoldASCII(a.name, name);
      })) {
    return alias;
  }
  if (const AliasRecord* alias = find([&](const AliasRecord& a) {
        return a.name != "*" && a.name.find('*') != std::string::npos &&
               fitsWildcards(a.name, name);
      })) {
    return alias;
  }
  return find([](const AliasRecord& a) { return a.name == "*"; });
}

// A paused alias's email, by its pause mode: returned to the sender, held by the sender's
// server for a later try, or taken and discarded.
Decision pausedDecision(const AliasRecord& alias, std::string_view to) {
  if (alias.pausedHandling == "defer") {
    return {"deferred", fmt::format("451 4.2.1 <{}> is paused; try again later", to), {}};
  }
  if (alias.pausedHandling == "drop") {
    return {"dropped", fmt::format("250 2.0.0 Ok; discarded, as <{}> is paused", to), {}};
  }
  return {"bounced", fmt::format("550 5.2.1 <{}> doesn't accept email", to), {}};
}

// What the first matching rule does with the email, before any alias sees it.
Decision ruleDecision(const RuleRecord& rule, std::string_view to) {
  if (rule.action == "forward") return {"delivered", "", rule.destinations};
  if (rule.action == "drop") {
    return {"dropped", fmt::format("250 2.0.0 Ok; discarded by rule {}", rule.id), {}};
  }
  return {"rejected", fmt::format("550 5.7.1 <{}>: rejected by rule {}", to, rule.id), {}};
}

Decision decide(const DomainRecord& domain, const ArrivingEmail& email) {
  if (domain.banned || domain.frozen) {
    return {"rejected",
            fmt::format("550 5.7.1 {} is {} and doesn't accept email", domain.name,
                        domain.banned ? "blocked" : "frozen"),
            {}};
  }
  if (const RuleRecord* rule = firstMatchingRule(domain, email.asRulesSeeIt())) {
    return ruleDecision(*rule, email.to);
  }
  const AliasRecord* alias = recipientAlias(domain, localPart(email.to));
  if (!alias) {
    return {"rejected", fmt::format("550 5.1.1 <{}>: no such address here", email.to), {}};
  }
  if (!alias->enabled) return pausedDecision(*alias, email.to);
  if (alias->importantOnly && !email.header("List-Id").empty()) {
    return {"dropped",
            fmt::format("250 2.0.0 Ok; discarded, as <{}> keeps only important email and this "
                        "came from a mailing list",
                        email.to),
            {}};
  }
  return {"delivered", "", alias->destinations};
}

// The sender checks, made up from the sender's domain: one under .invalid stands for a forged
// sender and fails them all; any other passes them.
std::vector<SenderCheck> senderChecks(const std::string& domain) {
  std::string result = domain.ends_with(".invalid") ? "fail" : "pass";
  return {{"spf", result, domain}, {"dkim", result, domain}, {"dmarc", result, domain}};
}

// The host of a webhook URL, without user, port or brackets.
std::string urlHost(std::string_view url) {
  std::string_view host = urlHostAndPort(url);
  if (host.starts_with('[')) return lowerASCII(host.substr(1, host.find(']') - 1));
  return lowerASCII(host.substr(0, host.find(':')));
}

// The delivered event of one destination: what its server answered, and which server it was.
LogEvent deliveredEvent(const Destination& destination, Clock::time_point at) {
  if (destination.type == "webhook") {
    return {at, "delivered", "200 OK", urlHost(destination.address)};
  }
  return {at, "delivered", fmt::format("250 2.0.0 Ok: queued as {}", randomHex(5)),
          "mx1." + domainPart(destination.address)};
}

// A date as the Date header writes it: "Sun, 01 Mar 2026 09:05:07 +0000".
std::string headerDate(Clock::time_point when) {
  static constexpr std::array<std::string_view, 7> days{"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> months{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t seconds = Clock::to_time_t(when);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", days[utc.tm_wday], utc.tm_mday,
                     months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// The email as its stored copy shows it: its headers, a blank line and its text. A line break
// in the subject would start a header of its own, so it becomes a blank.
std::string storedMessage(const ArrivingEmail& email, std::string_view messageId,
                          Clock::time_point at) {
  std::string subject = email.subject;
  std::replace_if(
      subject.begin(), subject.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  std::string date = email.header("Date");
  std::string message =
      fmt::format("From: {}\nTo: {}\nSubject: {}\nDate: {}\nMessage-ID: {}\n", email.from, email.to,
                  subject, date.empty() ? headerDate(at) : date, messageId);
  for (const auto& [name, value] : email.headers) {
    if (equalFoldASCII(name, "Date") || equalFoldASCII(name, "Message-ID")) continue;
    message += fmt::format("{}: {}\n", name, value);
  }
  return message + "\n" + email.text;
}

// Writes the log entries of a decided email, one for each destination it is forwarded to, else
// one that says what became of it, and returns them as the API writes them.
Json recordDelivery(State& state, DomainRecord& domain, const ArrivingEmail& email,
                    const Decision& decision, Clock::time_point now) {
  const std::string senderDomain = domainPart(email.from);
  LogRecord entry;
  entry.createdAt = now;
  entry.kind = "inbound";
  entry.subject = email.subject;
  entry.sender = {"", email.from};
  entry.recipient = {"", email.to};
  entry.messageId = email.header("Message-ID");
  if (entry.messageId.empty()) entry.messageId = newMessageId();
  entry.authentication = senderChecks(senderDomain);

  std::vector<LogRecord> entries;
  if (decision.destinations.empty()) {
    entry.events = {{now, decision.status, decision.message, "smtp." + senderDomain}};
    entries.push_back(std::move(entry));
  } else {
    std::string token = randomHex(16);
    entry.stored = StoredCopy{fmt::format("{}/stored/{}", state.origin, token),
                              now + std::chrono::days(kStoredCopyDays), token,
                              storedMessage(email, entry.messageId, now)};
    for (const Destination& destination : decision.destinations) {
      LogRecord copy = entry;
      copy.destination = LogAddress{"", destination.address};
      copy.events = {deliveredEvent(destination, now)};
      entries.push_back(std::move(copy));
    }
  }
  Json written = Json::array();
  for (LogRecord& e : entries) {
    e.id = newLogId();
    written.push_back(logEntryJSON(appendLog(state, domain, std::move(e))));
  }
  return written;
}

// A header the request may give: a name of printable ASCII without ":", a value on one line.
// From, To and Subject have fields of their own.
std::optional<std::string> headerProblem(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(),
                                   [](char c) { return c > 0x20 && c < 0x7f && c != ':'; })) {
    return "A header name holds printable ASCII characters other than \":\", such as List-Id.";
  }
  for (std::string_view own : {"From", "To", "Subject"}) {
    if (equalFoldASCII(name, own)) {
      return fmt::format("Give it as \"{}\", not as a header.", lowerASCII(own));
    }
  }
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return "A header's value is one line of text.";
  }
  return std::nullopt;
}

// A text the request must give; a field error says so when it is missing.
std::optional<std::string> requiredText(Fields& fields, const nlohmann::json& body,
                                        const std::string& key, std::string missing) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) {
    fields.add(key, std::move(missing));
    return std::nullopt;
  }
  return fields.text(key);
}

std::expected<ArrivingEmail, Problem> readEmail(const Call& call, const DomainRecord& domain) {
  auto body = readObject(call.body, false);
  if (!body) return std::unexpected(body.error());
  Fields fields(*body);
  ArrivingEmail email;
  if (auto from = requiredText(fields, *body, "from", "Give the sender's address.")) {
    if (auto problem = emailProblem(*from)) {
      fields.add("from", *problem);
    } else {
      email.from = *from;
    }
  }
  std::string onDomain = fmt::format("Send it to an address on {}.", domain.name);
  if (auto to = requiredText(fields, *body, "to", onDomain)) {
    if (auto problem = emailProblem(*to)) {
      fields.add("to", *problem);
    } else if (!equalFoldASCII(domainPart(*to), domain.name)) {
      fields.add("to", onDomain);
    } else {
      email.to = *to;
    }
  }
  if (auto subject = requiredText(fields, *body, "subject", "Give a subject; it may be empty.")) {
    email.subject = *subject;
  }
  email.text = fields.text("text").value_or("");
  if (const nlohmann::json* headers = fields.object("headers")) {
    for (const auto& [name, value] : headers->items()) {
      std::string at = "headers." + name;
      if (!value.is_string()) {
        fields.add(at, fmt::format("Must be a string, not {}.", jsonTypeName(value)));
      } else if (auto problem = headerProblem(name, value.get<std::string>())) {
        fields.add(at, *problem);
      } else {
        email.headers.emplace(name, value.get<std::string>());
      }
    }
  }
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));
  return email;
}

Outcome deliverTestEmail(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  auto email = readEmail(call, **domain);
  if (!email) return std::unexpected(email.error());
  if (!(*domain)->receivingReady) {
    return std::unexpected(problemOf(
        409, "not_receiving",
        fmt::format("{0} doesn't receive email yet: its MX and SPF records aren't in place. "
                    "Publish them, then check them with: ondrix dns {0}",
                    (*domain)->name)));
  }
  Decision decision = decide(**domain, *email);
  Json data = recordDelivery(state, **domain, *email, decision, call.now);
  return jsonReply(Json{{"data", std::move(data)}}, 201);
}

}  // namespace

Reply storedCopyPage(State& state, std::string_view token, Clock::time_point now) {
  for (const DomainRecord& domain : state.domains) {
    for (const LogRecord& entry : domain.logs) {
      if (!entry.stored || entry.stored->token != token) continue;
      if (entry.stored->linkExpiresAt <= now) {
        return textPage(410,
                        fmt::format("This stored copy has expired; we keep copies for {} days.\n",
                                    kStoredCopyDays));
      }
      Reply page = textPage(200, entry.stored->message);
      // The copy is shown as text, whatever its content looks like.
      page.headers.emplace_back("X-Content-Type-Options", "nosniff");
      return page;
    }
  }
  return textPage(404, "There is no stored copy at this link.\n");
}

void addDeliveryRoutes(Router& router) {
  router.add("POST", "/sandbox/domains/{domain}/deliver", deliverTestEmail);
}

}  // namespace odx::sandbox
