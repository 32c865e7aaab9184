// What the assistant server asks the user before a tool acts, with --confirm: what will
// happen, in the user's terms. Texts that came from the assistant are shown so that they
// cannot pass for the question's own words nor hide from the user: an address as it is only
// when it holds no blank, quote, question mark, comma or parenthesis and nothing a reader would
// not see as itself, else quoted as %q quotes; a subject always quoted. So a control character,
// an invisible or direction-changing character (U+202E, U+2066, U+061C, U+200B) or a no-break
// space is shown as an escape in every text of the question.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace odx::commands {

struct PauseMode;  // commands/addresses/addresses_ops.h

// "Send an email from hello@example.com to 3 recipients (ana@example.net, ...) with the
// subject "..."?", from the body that would be sent: its sender, every recipient (to, cc and
// bcc), the subject or else the template, and the send time when set. More than five
// recipients are named on lines after the question, "To: ...", "Cc: ..." and "Bcc: ...".
std::string confirmSendText(const nlohmann::json& body);

// "Pause the alias sales@example.com? Email sent to it is returned to its senders until it is
// resumed.", with what the mode does meanwhile.
std::string confirmPauseText(std::string_view address, const PauseMode& mode);

// "Delete the alias sales@example.com? Its email stops forwarding at once."
std::string confirmDestroyText(std::string_view address);

// "Cancel the scheduled email with the log id ...? ..."
std::string confirmCancelText(std::string_view logID);

}  // namespace odx::commands
