#include "commands/mcp/confirmations.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/addresses/addresses_ops.h"
#include "commands/send/send_ops.h"
#include "support/quote.h"
#include "support/strings.h"

namespace odx::commands {

namespace {

// Recipients named within the question's sentence; a longer list follows it on lines of its
// own, one for each of to, cc and bcc.
constexpr size_t kRecipientsInline = 5;

// An address as the question shows it: as it is when nothing in it could read as the
// question's own words or hide from the user, else quoted, with what a reader would not see as
// itself (a control, an invisible or direction-changing character, an unusual space) escaped.
std::string shown(std::string_view address) {
  std::string quoted = quote(address);
  bool plain = !address.empty() && quoted.size() == address.size() + 2 &&
               address.find_first_of(" ?,()") == std::string_view::npos;
  return plain ? std::string(address) : quoted;
}

std::string textOf(const nlohmann::json& body, std::string_view key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The recipients within the sentence, and the lines after it that name them when there are
// more than fit in it.
std::pair<std::string, std::string> recipientsText(const nlohmann::json& body) {
  std::vector<std::string> all;
  std::string lines;
  for (const RecipientList& list : recipientLists(body)) {
    std::vector<std::string> named;
    for (const std::string& email : list.emails) named.push_back(shown(email));
    if (named.empty()) continue;
    lines += fmt::format("\n{}: {}", list.label, join(named, ", "));
    all.insert(all.end(), named.begin(), named.end());
  }
  if (all.empty()) return {"", ""};
  if (all.size() == 1) return {" to " + all[0], ""};
  if (all.size() > kRecipientsInline) return {fmt::format(" to {} recipients", all.size()), lines};
  return {fmt::format(" to {} recipients ({})", all.size(), join(all, ", ")), ""};
}

}  // namespace

std::string confirmSendText(const nlohmann::json& body) {
  std::string text =
      "Send an email from " + shown(textOf(body.value("from", nlohmann::json()), "email"));
  auto [recipientsInline, recipientLines] = recipientsText(body);
  text += recipientsInline;
  if (std::string subject = textOf(body, "subject"); !subject.empty()) {
    text += " with the subject " + quote(subject);
  } else if (auto found = body.find("template"); found != body.end()) {
    text += " with the template " + quote(textOf(*found, "name"));
  }
  if (std::string sendAt = textOf(body, "send_at"); !sendAt.empty()) {
    text += ", to go out at " + sendAt;
  }
  return text + "?" + recipientLines;
}

std::string confirmPauseText(std::string_view address, const PauseMode& mode) {
  return fmt::format("Pause the alias {}? Email sent to it is {} until it is resumed.",
                     shown(address), mode.meanwhile);
}

std::string confirmDestroyText(std::string_view address) {
  return fmt::format("Delete the alias {}? Its email stops forwarding at once.", shown(address));
}

std::string confirmCancelText(std::string_view logID) {
  return fmt::format(
      "Cancel the scheduled email with the log id {}? That recipient's copy won't go out, and "
      "this can't be undone.",
      shown(logID));
}

}  // namespace odx::commands
