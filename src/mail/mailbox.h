// One email address as people write it in a header: a bare address such as
// "jane@example.com", or a display name followed by the address in angle brackets, such as
// "Jane Doe <jane@example.com>" or "\"Doe, Jane\" <jane@example.com>". The name may hold
// encoded words (=?UTF-8?Q?...?=), which are decoded; comments in parentheses and folded
// blanks may stand around any token.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace odx::mail {

struct Mailbox {
  // Local part, "@" and domain, with comments and folding removed. A local part that needs
  // quoting keeps its quotes, with only the backslashes it needs; a domain literal keeps
  // its brackets.
  std::string address;
  // The display name in UTF-8: its words joined by one blank, quoted strings unquoted,
  // encoded words decoded. Empty when there is none.
  std::string name;
};

// Exactly one mailbox, with blanks and comments allowed around it. A group, a second address
// or any other trailing text is refused. On failure, the reason: short, in lower case, such
// as "missing @ in the address".
std::expected<Mailbox, std::string> parseMailbox(std::string_view text);

// Whether the text is exactly one plain address and nothing else: a local part of atoms
// (letters, digits, the symbols !#$%&'*+-/=?^_`{|}~ and characters beyond ASCII) joined by
// single dots, one "@", and a domain of labels of letters, digits, hyphens and characters
// beyond ASCII joined by single dots, all of it UTF-8. No display name, quotes, comments, blanks,
// brackets or second address: a text that every reader takes for the same one mailbox.
bool isPlainAddress(std::string_view text);

}  // namespace odx::mail
