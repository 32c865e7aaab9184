// Sending one email, shared by the send command and the assistant server: what the caller gives
// turned into the outbound request's body and the domain whose queue takes it, and the request
// itself. Nothing here prints.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The request body is held by value in SendRequest, so the whole JSON library is needed here.
#include <nlohmann/json.hpp>

#include "httpapi/session.h"
#include "platform/local_time.h"
#include "support/error.h"

namespace odx::commands {

// One address as the service takes it: {"email": ..., "name": ...}, without "name" when empty.
struct EmailAddress {
  std::string Email;
  std::string Name;
};

// Exactly one mailbox: a bare address, or a display name (plain words, a quoted string,
// encoded words) followed by the address in angle brackets; blanks and comments around it.
// Fails with "%q isn't an email address: " and the parser's reason.
Result<EmailAddress> parseEmailAddress(std::string_view text);

// Each text in order; the first that fails ends it.
Result<std::vector<EmailAddress>> parseEmailAddresses(const std::vector<std::string>& texts);

// A send time as RFC 3339 text. RFC 3339 input keeps its offset ("Z" for zero), losing any
// fraction of a second. "2026-11-04 09:00" (or with "T", or with seconds; a one-digit hour
// reads too) is a wall-clock time in the zone, written with the offset in force at that
// instant. A time the clocks skip when they go forward is moved on by the length of the
// gap (02:30 becomes 03:30 with the summer offset); a time they pass twice when they go back is
// the earlier of the two, with the offset in force then. Never looks at the clock.
Result<std::string> parseSendAt(const platform::TimeZone& zone, std::string_view text);

// The outbound request: the sender's domain, whose queue takes it, and the body.
struct SendRequest {
  std::string domain;
  nlohmann::json body;
};

// One email as the caller gives it, before any parsing. An empty text or list is "not given".
struct OutgoingEmail {
  std::string From;
  std::string ReplyTo;
  std::string Subject;
  std::string Text;  // the plain-text body itself
  std::string HTML;  // the HTML body itself
  std::string Template;
  std::vector<std::string> To;
  std::vector<std::string> Cc;
  std::vector<std::string> Bcc;
  std::optional<std::map<std::string, std::string>> Data;  // sent only with a template
  std::string SendAt;                                      // as the user wrote it

  // Parses the addresses and the send time (a local one in the zone) and builds the body:
  // "from" always, every other key only when given ("template" with "data", an empty object
  // when there are no values). The first failure is returned: sender, to, cc, bcc, reply-to,
  // send time. Judges nothing else; that is the service's to do.
  Result<SendRequest> requestBody(const platform::TimeZone& zone) const&;
  // The same, with the bodies moved into the request rather than copied: for large ones.
  Result<SendRequest> requestBody(const platform::TimeZone& zone) &&;
};

// One recipient list of a request body: its key ("to", "cc" or "bcc"), its name for a reader
// ("To", "Cc" or "Bcc"), and the bare address of each recipient in it, in order.
struct RecipientList {
  std::string_view key;
  std::string_view label;
  std::vector<std::string> emails;
};

// The recipient lists that the body holds, to, cc and bcc in that order: every address the
// email goes to, as it will be sent.
std::vector<RecipientList> recipientLists(const nlohmann::json& body);

// "/domains/<domain>/outbound": the domain's outbound queue, where an email is POSTed.
std::string outboundPath(std::string_view domain);

// POSTs the body to the domain's outbound queue with a fresh idempotency key; the one retry after
// a 429 answer carries the same key, so the service takes the email once. Returns the service's
// answer as it came. Move a body with large attachments in.
Result<std::string> queueEmail(const httpapi::Session& session, std::string_view domain,
                               nlohmann::json body);

}  // namespace odx::commands
