#include "commands/mcp/confirmations.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/addresses/addresses_ops.h"
#include "commands/send/send_ops.h"
#include "support/quote.h"
#include "support/strings.h"

namespace odx::commands {

namespace {

// Recipients named in the question; the rest are counted.
constexpr size_t kRecipientsNamed = 5;

// An address as the question shows it: as it is when nothing in it could read as the
// question's own words, else quoted.
std::string shown(std::string_view address) {
  bool plain = !address.empty() && std::none_of(address.begin(), address.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7f || c == '"' || c == '?';
  });
  return plain ? std::string(address) : quote(address);
}

std::string textOf(const nlohmann::json& body, std::string_view key) {
  auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The addresses of the body's recipients, to, cc and bcc, in that order.
std::vector<std::string> recipients(const nlohmann::json& body) {
  std::vector<std::string> all;
  for (const RecipientList& list : recipientLists(body)) {
    for (const std::string& email : list.emails) all.push_back(shown(email));
  }
  return all;
}

std::string recipientsText(const std::vector<std::string>& all) {
  if (all.empty()) return "";
  if (all.size() == 1) return " to " + all[0];
  std::vector<std::string> named(
      all.begin(), all.begin() + static_cast<long>(std::min(all.size(), kRecipientsNamed)));
  std::string list = join(named, ", ");
  if (all.size() > named.size()) list += fmt::format(" and {} more", all.size() - named.size());
  return fmt::format(" to {} recipients ({})", all.size(), list);
}

}  // namespace

std::string confirmSendText(const nlohmann::json& body) {
  std::string text =
      "Send an email from " + shown(textOf(body.value("from", nlohmann::json()), "email"));
  text += recipientsText(recipients(body));
  if (std::string subject = textOf(body, "subject"); !subject.empty()) {
    text += " with the subject " + quote(subject);
  } else if (auto found = body.find("template"); found != body.end()) {
    text += " with the template " + quote(textOf(*found, "name"));
  }
  if (std::string sendAt = textOf(body, "send_at"); !sendAt.empty()) {
    text += ", to go out at " + sendAt;
  }
  return text + "?";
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
