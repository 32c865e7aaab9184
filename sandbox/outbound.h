// The outbound queue: email sent from the account's domains, at once or at a set time. Each
// recipient's copy gets an entry in the domain's activity log; a copy with a send time waits
// in the domain's list of scheduled copies until it goes out or is cancelled. A domain has
// templates to send with, and the idempotency keys of recent sends are remembered for a day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/problems.h"
#include "sandbox/util.h"

namespace odx::sandbox {

struct State;

// An email a domain keeps ready: its subject and text hold tags such as {{order}}, which the
// send's "data" fills (a tag without a value is left empty).
struct TemplateRecord {
  std::string name;
  std::string subject;
  std::string text;
};

// One recipient's copy of an email sent with a send time.
struct ScheduledCopy {
  std::string logId;
  uint64_t seq = 0;
  std::string recipient;
  std::string sender;  // as the email writes it: "Ana Lima <ana@example.com>"
  Clock::time_point sendAt;
  std::string status;  // "scheduled", then "sent" or "cancelled"
};

// The first answer to a send with an idempotency key, for the same send made again.
struct IdempotentSend {
  size_t fingerprint = 0;  // of the domain and the body
  Clock::time_point at;
  Reply reply;
};

// Attachments may come to 40 MiB once decoded; the body that carries them in Base64, with
// everything else, to 56 MiB. Every other request body stays within 1 MiB.
inline constexpr size_t kMaxAttachmentBytes = size_t{40} << 20;
inline constexpr size_t kMaxOutboundBody = size_t{56} << 20;

// Whether a request target names a domain's outbound queue, /v1/domains/{domain}/outbound.
bool isOutboundTarget(std::string_view target);

// The answer to an outbound request whose body is over kMaxOutboundBody.
Problem outboundBodyTooLarge();

// Sends every waiting copy whose time has come: its log entry shows it delivered then.
// Runs before each request is answered, so that a copy is out by the time anyone looks.
void sendDueCopies(State& state, Clock::time_point now);

}  // namespace odx::sandbox
