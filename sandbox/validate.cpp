/*
 * Judges client text and returns the first problem found as a message for the client, so the order
 * of the tests decides which message appears. emailProblem leans on domainNameProblem for the part
 * after "@", and webhookProblem on urlHostAndPort once the scheme is known to be there.
 * readDestinations picks between those two by each entry's type, and gathers the faults of the
 * whole list in the caller's Fields.
 */
#include "sandbox/validate.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "support/ascii.h"

namespace odx::sandbox {

std::optional<std::string> domainNameProblem(std::string_view name) {
  if (name.empty()) return "Give the domain name, such as example.com.";
  for (char c : name) {
    if (!isAlphanumericASCII(c) && c != '-' && c != '.') {
      return "A domain name holds only letters, digits, hyphens and dots, such as example.com.";
    }
  }
  // Only ASCII is left at this point, so the byte count is the number of characters the message
  // speaks of.
  if (name.size() > 253) return "A domain name is at most 253 characters long.";
  if (name.find('.') == std::string_view::npos) {
    return "A domain name has at least one dot, such as example.com.";
  }
  size_t start = 0;
  // The test is <= so that a trailing dot yields one more, empty label: in "example.com." start
  // reaches 12, the size, and the name is refused. Without that dot, start ends at 12 with a size
  // of 11 and the loop stops.
  while (start <= name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63) {
      return "Each part between dots is 1 to 63 characters long.";
    }
    if (label.front() == '-' || label.back() == '-') {
      return "A part between dots doesn't begin or end with a hyphen.";
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> emailProblem(std::string_view address) {
  const std::string advice = "Give an email address, such as you@example.com.";
  size_t at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return advice;
  if (address.size() > 254) return "An email address is at most 254 characters long.";
  // Read as unsigned, bytes from 0x80 up pass this test, so the local part may hold UTF-8; as
  // negative chars they would count as blanks. The domain is held to ASCII below.
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f) return advice;
  }
  std::string_view domain = address.substr(at + 1);
  if (domain.find('@') != std::string_view::npos || domainNameProblem(domain)) return advice;
  return std::nullopt;
}

std::optional<std::string> webhookProblem(std::string_view url) {
  const std::string advice = "Give an http:// or https:// URL, such as https://example.com/mail.";
  if (!url.starts_with("https://") && !url.starts_with("http://")) return advice;
  if (url.size() > 2048) return "A webhook URL is at most 2048 characters long.";
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return advice;
  }
  std::string_view host = urlHostAndPort(url);
  if (host.empty() || host.front() == ':') return advice;
  return std::nullopt;
}

std::string_view urlHostAndPort(std::string_view url) {
  std::string_view rest = url.substr(url.find("://") + 3);
  // The path, query and fragment go first, so that an "@" in them isn't taken for the end of a
  // user's part.
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return host;
}

std::optional<std::string> aliasNameProblem(std::string_view name) {
  if (name.empty()) return "Give the alias name, the part of the address before \"@\".";
  if (name.size() > 64) return "An alias name is at most 64 characters long.";
  for (char c : name) {
    // The characters an unquoted local part may hold, and "*" for the wildcards.
    bool allowed = isAlphanumericASCII(c) ||
                   std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
    if (!allowed) {
      if (c == '@') return "Give the alias name alone, the part of the address before \"@\".";
      return "An alias name holds only letters, digits and the characters "
             "! # $ % & ' * + - / = ? ^ _ ` { | } ~ .";
    }
  }
  if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
    return "An alias name doesn't begin or end with a dot or hold two dots in a row.";
  }
  return std::nullopt;
}

// The list must be a JSON array, or null, which counts as empty; indexing another kind of value
// throws. One bad entry makes the whole result nothing, but the loop goes on so that the client
// learns of the other faults too.
std::optional<std::vector<Destination>> readDestinations(Fields& fields,
                                                         const nlohmann::json& list) {
  if (list.empty()) {
    fields.add("destinations", "Give at least one destination.");
    return std::nullopt;
  }
  std::vector<Destination> out;
  bool good = true;
  for (size_t i = 0; i < list.size(); ++i) {
    const nlohmann::json& item = list[i];
    std::string at = fmt::format("destinations[{}]", i);
    if (!item.is_object()) {
      fields.add(at, fmt::format("Must be an object with \"type\" and \"address\", not {}.",
                                 jsonTypeName(item)));
      good = false;
      continue;
    }
    Fields inner(item);
    std::optional<std::string> type = inner.text("type");
    std::optional<std::string> address = inner.text("address");
    // The type is settled before the address is judged, because it decides which check applies.
    if (inner.ok() && (!type || (*type != "email" && *type != "webhook"))) {
      inner.add("type", "Use \"email\" or \"webhook\".");
    }
    if (inner.ok()) {
      // A missing address is judged as empty text, which both checks refuse, so *address below is
      // read only when it is there.
      auto problem = *type == "email" ? emailProblem(address.value_or(""))
                                      : webhookProblem(address.value_or(""));
      if (problem) inner.add("address", *problem);
    }
    // inner knows only "type" and "address"; the prefix turns these into paths such as
    // "destinations[1].address".
    for (FieldError& e : inner.errors()) fields.add(at + "." + e.Field, std::move(e.Detail));
    if (!inner.ok()) {
      good = false;
      continue;
    }
    out.push_back(Destination{*type, *address});
  }
  if (!good) return std::nullopt;
  return out;
}

}  // namespace odx::sandbox
