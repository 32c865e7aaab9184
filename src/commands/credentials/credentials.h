// The credentials group: the SMTP credentials that send from a domain, named by their user name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "commands/world.h"
#include "platform/local_time.h"
#include "support/error.h"

namespace odx::commands {

// credentials: the group of show, new, edit and revoke.
std::unique_ptr<cli::Command> newCredentialsCmd(World& world);

// credentials show <domain>: a domain's credentials, whom each sends as and until when.
struct CredentialsShowOptions {
  std::string domain;
};
std::unique_ptr<cli::Command> newCredentialsShowCmd(World& world);
Result<> runCredentialsShow(World& world, const CredentialsShowOptions& opts);

// credentials new <domain> <username>: creates a credential with a generated password, shown
// once, or with one read from standard input, never shown.
struct CredentialsNewOptions {
  std::string domain;
  std::string username;
  std::vector<std::string> sendsAs;
  std::string expires;
  bool passwordStdin = false;
};
std::unique_ptr<cli::Command> newCredentialsNewCmd(World& world);
Result<> runCredentialsNew(World& world, const CredentialsNewOptions& opts);

// credentials edit <domain> <username>: changes the addresses, the expiry or the password.
struct CredentialsEditOptions {
  std::string domain;
  std::string username;
  std::vector<std::string> sendsAs;
  std::string expires;
  bool newPassword = false;
};
std::unique_ptr<cli::Command> newCredentialsEditCmd(World& world);
Result<> runCredentialsEdit(World& world, const CredentialsEditOptions& opts);

// credentials revoke <domain> <username>: deletes the credential once the user types its user
// name again (or --yes).
struct CredentialsRevokeOptions {
  std::string domain;
  std::string username;
  bool yes = false;
};
std::unique_ptr<cli::Command> newCredentialsRevokeCmd(World& world);
Result<> runCredentialsRevoke(World& world, const CredentialsRevokeOptions& opts);

// Each entry without "@" as a name on the domain (name@domain); entries with "@" as they are.
std::vector<std::string> fullAddresses(const std::vector<std::string>& entries,
                                       std::string_view domain);

// The last second of a day typed as YYYY-MM-DD in the zone, in UTC: "2026-12-31T22:59:59Z" at
// one hour east of UTC. The day's length comes from the zone's rules, so a day on which the
// clocks change ends right too. A text that is not a real date fails with "Write the date as
// YYYY-MM-DD, such as 2026-12-31, not %q."
Result<std::string> endOfDay(const platform::TimeZone& zone, std::string_view date);

// The first three addresses, those on the domain by their local part, joined by ", ", then
// " and N more" for the rest; empty for none.
std::string sendsAsText(const std::vector<std::string>& sendsAs, std::string_view domain);

}  // namespace odx::commands
