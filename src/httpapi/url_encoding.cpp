#include "httpapi/url_encoding.h"

#include <fmt/format.h>

#include "support/ascii.h"

namespace odx::httpapi {

namespace {

std::string escapeQueryPart(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (unsigned char c : text) {
    if (isAlphanumericASCII(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~') {
      escaped += static_cast<char>(c);
    } else if (c == ' ') {
      escaped += '+';
    } else {
      escaped += fmt::format("%{:02X}", c);
    }
  }
  return escaped;
}

}  // namespace

std::string escapePathSegment(std::string_view segment) {
  // Dots stay, except in a segment that is just "." or "..": servers and proxies read those as
  // "this folder" and "the folder above", so a name typed as ".." would reach another resource.
  bool onlyDots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos &&
                  segment.size() <= 2;
  std::string escaped;
  escaped.reserve(segment.size());
  for (unsigned char c : segment) {
    bool keep = isAlphanumericASCII(static_cast<char>(c)) ||
                std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep && !(onlyDots && c == '.')) {
      escaped += static_cast<char>(c);
    } else {
      escaped += fmt::format("%{:02X}", c);
    }
  }
  return escaped;
}

std::string encodeQuery(const std::map<std::string, std::string>& query) {
  std::string encoded;
  for (const auto& [name, value] : query) {
    if (!encoded.empty()) encoded += '&';
    encoded += escapeQueryPart(name);
    encoded += '=';
    encoded += escapeQueryPart(value);
  }
  return encoded;
}

}  // namespace odx::httpapi
