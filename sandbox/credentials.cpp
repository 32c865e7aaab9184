// A domain's SMTP credentials: listing, creating, changing and revoking. Passwords are kept
// only as salted PBKDF2 hashes and never leave the server.
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "sandbox/paging.h"
#include "sandbox/routes.h"
#include "sandbox/validate.h"
#include "support/numbers.h"
#include "support/rfc3339.h"
#include "support/utf8.h"

namespace odx::sandbox {

namespace {

// Counted in characters by runeCount, not in bytes: fifteen two-byte letters are enough, and
// fourteen are not, though they take 28 bytes.
constexpr size_t kMinPasswordLength = 15;
constexpr size_t kMaxUsernameLength = 64;
// setPassword stores the salt and the hash but not this count. After a change here, hashing the
// same password with its stored salt no longer gives the stored hash.
constexpr int kHashIterations = 100000;

// Where a credential signs in: the same server for every domain.
constexpr std::string_view kSMTPHost = "smtp.sandbox.ondrix.test";
constexpr int kSMTPPort = 587;
constexpr std::string_view kSMTPSecurity = "starttls";

// Names the list for paging. listCredentials hands the same text to readPageRequest and pageOf,
// and the domain in it gives each domain's list a name of its own.
std::string credentialList(const DomainRecord& domain) {
  return "credentials:" + domain.name;
}

// The hash of the password with the salt, as hexadecimal text; nothing when the library fails.
std::optional<std::string> hashPassword(std::string_view password, std::string_view salt) {
  std::array<unsigned char, 32> hash{};
  // The salt goes in as the hexadecimal text that randomHex gave, not as the bytes it spells, so a
  // check of a password has to pass it the same way. OpenSSL returns 1 on success.
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), kHashIterations, EVP_sha256(),
                        static_cast<int>(hash.size()), hash.data()) != 1) {
    return std::nullopt;
  }
  std::string hex;
  // Two digits for each byte keep leading zeros, so byte 10 becomes "0a" and the 32 bytes always
  // make 64 characters.
  for (unsigned char c : hash) hex += fmt::format("{:02x}", c);
  return hex;
}

// Stores a hash of the password under a fresh salt.
std::expected<void, Problem> setPassword(CredentialRecord& credential, std::string_view password) {
  // Salt and hash are both ready before the record is touched. When hashing fails, the credential
  // keeps its old pair, which still belong together.
  std::string salt = randomHex(16);
  std::optional<std::string> hash = hashPassword(password, salt);
  if (!hash) return std::unexpected(problemOf(500, "internal", "We couldn't store the password."));
  credential.passwordSalt = std::move(salt);
  credential.passwordHash = std::move(*hash);
  return {};
}

// Gives the message for the first rule the name breaks, or nothing when it keeps them all.
// createCredential passes an empty text for a missing name, so the first message serves that case
// too.
std::optional<std::string> usernameProblem(std::string_view name) {
  if (name.empty()) return "Give the user name, the part of the address before \"@\".";
  if (name.size() > kMaxUsernameLength) return "A user name is at most 64 characters long.";
  for (char c : name) {
    // "@" is refused here with the other characters, so the login built in credentialAnswer has
    // exactly one between name and domain. "ana.b+test" passes; "ana b" doesn't.
    if (!isAlphanumericASCII(c) && std::string_view("._-+").find(c) == std::string_view::npos) {
      return "A user name holds only letters, digits and the characters . _ - +";
    }
  }
  // front() and back() need a name that isn't empty, which the first check has settled.
  if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
    return "A user name doesn't begin or end with a dot or hold two dots in a row.";
  }
  return std::nullopt;
}

std::optional<std::string> passwordProblem(std::string_view password) {
  if (runeCount(password) < kMinPasswordLength) {
    return fmt::format("Use a password of {} characters or more.", kMinPasswordLength);
  }
  return std::nullopt;
}

// Reads "sends_as": at least one address, each on the domain.
std::optional<std::vector<std::string>> readSendsAs(Fields& fields, const nlohmann::json& list,
                                                    const DomainRecord& domain) {
  if (list.empty()) {
    fields.add("sends_as", fmt::format("Give at least one address on {}.", domain.name));
    return std::nullopt;
  }
  std::vector<std::string> addresses;
  // A bad item clears this and the loop goes on, so one answer reports each bad address under its
  // own index, such as sends_as[2]. Nothing is returned unless the whole list is good, and a field
  // error then says why.
  bool good = true;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string at = fmt::format("sends_as[{}]", i);
    const nlohmann::json& item = list[i];
    if (!item.is_string()) {
      fields.add(at, fmt::format("Must be a string, not {}.", jsonTypeName(item)));
      good = false;
      continue;
    }
    std::string address = item.get<std::string>();
    size_t sign = address.rfind('@');
    if (emailProblem(address) ||
        !equalFoldASCII(std::string_view(address).substr(sign + 1), domain.name)) {
      fields.add(at,
                 fmt::format("Give an address on {}, such as hello@{}.", domain.name, domain.name));
      good = false;
      continue;
    }
    addresses.push_back(std::move(address));
  }
  if (!good) return std::nullopt;
  return addresses;
}

// Reads "expires_at" when it is a string: an RFC 3339 time, kept in UTC. Null and a missing
// key are for the caller to tell apart.
std::optional<std::string> readExpiresAt(Fields& fields) {
  std::optional<std::string> text = fields.text("expires_at");
  if (!text) return std::nullopt;
  std::optional<RFC3339Time> when = parseRFC3339(*text);
  if (!when) {
    fields.add("expires_at",
               "Give a time in RFC 3339, such as 2026-12-31T23:59:59Z, or null for no expiry.");
    return std::nullopt;
  }
  // Times given with an offset are converted: 23:59:59+02:00 is kept as 21:59:59 in UTC.
  return formatRFC3339(when->instant, 0);
}

// Whether the key is there with a value other than null.
bool given(const nlohmann::json& body, const std::string& key) {
  auto it = body.find(key);
  return it != body.end() && !it->is_null();
}

// Fields are picked by hand, so one added to the record stays out of answers until it is named
// here; the salt and hash are left out. An empty expiresAt stands for no expiry and is written as
// null.
Json credentialJSON(const CredentialRecord& c) {
  return Json{{"id", c.id},
              {"username", c.username},
              {"created_at", c.createdAt},
              {"sent_this_month", c.sentThisMonth},
              {"sends_as", c.sendsAs},
              {"expires_at", c.expiresAt.empty() ? Json(nullptr) : Json(c.expiresAt)}};
}

// The answer to a creation or change: the credential and how to reach the SMTP server.
Json credentialAnswer(const CredentialRecord& c, const DomainRecord& domain) {
  return Json{{"credential", credentialJSON(c)},
              {"smtp_settings",
               {{"host", kSMTPHost},
                {"port", kSMTPPort},
                {"security", kSMTPSecurity},
                {"login", fmt::format("{}@{}", c.username, domain.name)}}}};
}

// Finds the credential that the path's id names. The pointer leads into the domain's vector, so it
// holds only until a credential is added or erased.
std::expected<CredentialRecord*, Problem> credentialOf(const Call& call, DomainRecord& domain) {
  const std::string& id = call.param("id");
  const std::optional<uint64_t> value = parseDigits(id);
  auto it = std::find_if(domain.credentials.begin(), domain.credentials.end(),
                         [&](const CredentialRecord& c) {
                           // An id that isn't a number leaves value empty and matches nothing,
                           // which ends in the same 404 as an unknown id. The sign is checked
                           // before the cast because a negative id would turn into a huge unsigned
                           // number.
                           return value && c.id >= 0 && static_cast<uint64_t>(c.id) == *value;
                         });
  if (it != domain.credentials.end()) return &*it;
  return std::unexpected(notFound(fmt::format("There is no SMTP credential with id {} on {}.",
                                              printablePath(id), domain.name)));
}

Outcome listCredentials(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  std::string list = credentialList(**domain);
  auto page = readPageRequest(call.query, list, state.cursorSecret);
  if (!page) return std::unexpected(page.error());
  // Each credential goes in with its sequence number, the key that paging works by, and pageOf
  // cuts the requested page out of the full list.
  std::vector<std::pair<uint64_t, Json>> items;
  for (const CredentialRecord& c : (*domain)->credentials) {
    items.emplace_back(c.seq, credentialJSON(c));
  }
  return jsonReply(pageOf(items, *page, list, state.cursorSecret));
}

Outcome createCredential(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  auto body = readObject(call.body, false);
  if (!body) return std::unexpected(body.error());
  // The plan is checked before the fields, so an account that can't send hears about the plan even
  // when its fields are wrong too.
  if (state.account.limits.sendsAMonth <= 0) {
    return std::unexpected(
        planLimit("Your plan doesn't include sending; upgrade to create SMTP credentials."));
  }
  DomainRecord& d = **domain;
  Fields fields(*body);
  std::optional<std::string> username = fields.text("username");
  // A missing or null name is checked as an empty one and gets that message. A value of another
  // type skips this check and relies on fields.text to have reported it; the same pattern serves
  // the password below.
  if (username || !given(*body, "username")) {
    if (auto problem = usernameProblem(username.value_or(""))) fields.add("username", *problem);
  }
  std::optional<std::vector<std::string>> sendsAs;
  if (const nlohmann::json* list = fields.list("sends_as")) {
    sendsAs = readSendsAs(fields, *list, d);
  } else if (!given(*body, "sends_as")) {
    fields.add("sends_as", fmt::format("Give at least one address on {}.", d.name));
  }
  std::optional<std::string> expiresAt = readExpiresAt(fields);
  std::optional<std::string> password = fields.text("password");
  if (password || !given(*body, "password")) {
    if (auto problem = passwordProblem(password.value_or(""))) fields.add("password", *problem);
  }
  // Past this point username, sendsAs and password all hold values, which the code below
  // dereferences without asking. Only expiresAt may still be empty.
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));

  // User names are told apart by case, as the SMTP server compares them.
  auto existing = std::find_if(d.credentials.begin(), d.credentials.end(),
                               [&](const CredentialRecord& c) { return c.username == *username; });
  if (existing != d.credentials.end()) {
    return std::unexpected(
        conflict(fmt::format("The SMTP credential {}@{} already exists.", *username, d.name)));
  }
  CredentialRecord credential;
  // Hashing can fail, so it comes before an id and a sequence number are taken; a failed creation
  // uses up neither.
  if (auto stored = setPassword(credential, *password); !stored) {
    return std::unexpected(stored.error());
  }
  credential.id = state.nextCredentialId++;
  credential.seq = state.takeSeq();
  credential.username = std::move(*username);
  credential.createdAt = rfc3339(call.now);
  credential.sendsAs = std::move(*sendsAs);
  credential.expiresAt = expiresAt.value_or("");
  d.credentials.push_back(std::move(credential));
  // The local record has been moved from, so the answer is built from the stored one.
  return jsonReply(credentialAnswer(d.credentials.back(), d), 201);
}

// Changes only what the body gives: the addresses, the expiry and the password. The user name
// isn't read, so it stays as it was created.
Outcome changeCredential(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  auto credential = credentialOf(call, **domain);
  if (!credential) return std::unexpected(credential.error());
  auto body = readObject(call.body, true);
  if (!body) return std::unexpected(body.error());
  Fields fields(*body);
  std::optional<std::vector<std::string>> sendsAs;
  // Unlike in creation, a missing list is no error and keeps the old addresses. An empty list is
  // still refused by readSendsAs.
  if (const nlohmann::json* list = fields.list("sends_as")) {
    sendsAs = readSendsAs(fields, *list, **domain);
  }
  std::optional<std::string> expiresAt = readExpiresAt(fields);
  std::optional<std::string> password = fields.text("password");
  if (password) {
    if (auto problem = passwordProblem(*password)) fields.add("password", *problem);
  }
  if (!fields.ok()) return std::unexpected(invalidFields(std::move(fields.errors())));

  // Every value was checked first, so a change is made whole or not at all.
  CredentialRecord& c = **credential;
  // The password goes first because setting it is the one step left that can fail; when it does,
  // the addresses and expiry are still untouched.
  if (password) {
    if (auto stored = setPassword(c, *password); !stored) return std::unexpected(stored.error());
  }
  if (sendsAs) c.sendsAs = std::move(*sendsAs);
  if (expiresAt) c.expiresAt = std::move(*expiresAt);
  // given is false for null and for a missing key alike, so contains tells them apart: null
  // removes the expiry, while a missing key keeps it.
  if (body->contains("expires_at") && !given(*body, "expires_at")) c.expiresAt.clear();
  return jsonReply(credentialAnswer(c, **domain));
}

Outcome deleteCredential(const Call& call, State& state) {
  auto domain = domainOf(call, state);
  if (!domain) return std::unexpected(domain.error());
  auto credential = credentialOf(call, **domain);
  if (!credential) return std::unexpected(credential.error());
  std::vector<CredentialRecord>& credentials = (*domain)->credentials;
  // Subtracting the start of the vector turns the pointer into an index: the third credential
  // gives 2. Erasing moves the later ones down, so the pointer mustn't be used afterwards.
  credentials.erase(credentials.begin() + (*credential - credentials.data()));
  return noContent();
}

}  // namespace

// The handlers are local to this namespace and reached through these routes. The name {id} must
// match the one credentialOf asks for.
void addCredentialRoutes(Router& router) {
  router.add("GET", "/domains/{domain}/credentials", listCredentials);
  router.add("POST", "/domains/{domain}/credentials", createCredential);
  router.add("PATCH", "/domains/{domain}/credentials/{id}", changeCredential);
  router.add("DELETE", "/domains/{domain}/credentials/{id}", deleteCredential);
}

}  // namespace odx::sandbox
