#include "commands/mcp/allowlist.h"

#include <algorithm>
#include <utility>

#include "support/ascii.h"

namespace odx::commands {

namespace {

constexpr std::string_view kHTTPS = "https://";
constexpr std::string_view kSubdomainsPrefix = "@*.";

bool startsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalFoldASCII(text.substr(0, prefix.size()), prefix);
}

bool hasBlankOrControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7f;
  });
}

// A domain as a pattern names it: not empty, and without "@", "*" or "/".
bool plainDomain(std::string_view domain) {
  return !domain.empty() && domain.find_first_of("@*/") == std::string_view::npos;
}

// A URL split after its scheme into the host part (with any user and port) and the rest, which
// begins with the first "/", "?" or "#". A text without a scheme is all host part and rest.
std::pair<std::string_view, std::string_view> splitURL(std::string_view url) {
  const size_t scheme = url.find("://");
  std::string_view afterScheme = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  size_t end = std::min(afterScheme.find_first_of("/?#"), afterScheme.size());
  return {afterScheme.substr(0, end), afterScheme.substr(end)};
}

// The path of a URL: what follows its host, up to the query or the fragment.
std::string_view pathOf(std::string_view url) {
  std::string_view rest = splitURL(url).second;
  return rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
}

}  // namespace

bool hasDotSegments(std::string_view url) {
  // A URL parser drops blanks and controls at the end of a URL, and tabs and line breaks
  // wherever they are, before it reads the path.
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= ' ') url.remove_suffix(1);
  std::string_view path = pathOf(url);
  std::string segment;  // with "%2e" read as the dot it stands for
  bool inParameters = false;
  auto dotSegment = [&] { return segment == "." || segment == ".."; };
  while (!path.empty()) {
    if (path.front() == '\t' || path.front() == '\n' || path.front() == '\r') {
      path.remove_prefix(1);
      continue;
    }
    if (path.front() == '/' || path.front() == '\\' || startsWithFold(path, "%2f") ||
        startsWithFold(path, "%5c")) {
      if (dotSegment()) return true;
      segment.clear();
      inParameters = false;
      path.remove_prefix(path.front() == '%' ? 3 : 1);
      continue;
    }
    if (path.front() == ';') inParameters = true;
    if (startsWithFold(path, "%2e")) {
      if (!inParameters) segment += '.';
      path.remove_prefix(3);
      continue;
    }
    if (!inParameters) segment += path.front();
    path.remove_prefix(1);
  }
  return dotSegment();
}

std::optional<AllowPattern> parseAllowPattern(std::string_view text, bool urls) {
  using Kind = AllowPattern::Kind;
  if (text.empty() || hasBlankOrControl(text)) return std::nullopt;
  if (startsWithFold(text, kHTTPS)) {
    if (!urls || text.find('*') != std::string_view::npos || splitURL(text).first.empty() ||
        hasDotSegments(text))
      return std::nullopt;
    return AllowPattern{Kind::urlPrefix, std::string(text)};
  }
  if (text.starts_with(kSubdomainsPrefix)) {
    if (!plainDomain(text.substr(kSubdomainsPrefix.size()))) return std::nullopt;
    return AllowPattern{Kind::domainAndSubdomains, std::string(text)};
  }
  if (text.starts_with("@")) {
    if (!plainDomain(text.substr(1))) return std::nullopt;
    return AllowPattern{Kind::domain, std::string(text)};
  }
  size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0 ||
      text.substr(0, at).find('*') != std::string::npos || !plainDomain(text.substr(at + 1)))
    return std::nullopt;
  return AllowPattern{Kind::address, std::string(text)};
}

bool allowsAddress(const AllowPattern& pattern, std::string_view address) {
  size_t at = address.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
  std::string_view local = address.substr(0, at);
  std::string_view domain = address.substr(at + 1);
  std::string_view text = pattern.text;
  switch (pattern.kind) {
    case AllowPattern::Kind::address: {
      size_t patternAt = text.rfind('@');
      return local == text.substr(0, patternAt) &&
             equalFoldASCII(domain, text.substr(patternAt + 1));
    }
    case AllowPattern::Kind::domain:
      return equalFoldASCII(domain, text.substr(1));
    case AllowPattern::Kind::domainAndSubdomains: {
      std::string_view base = text.substr(kSubdomainsPrefix.size());
      if (equalFoldASCII(domain, base)) return true;
      // A subdomain: at least one character, then "." and the domain.
      if (domain.size() < base.size() + 2) return false;
      size_t dot = domain.size() - base.size() - 1;
      return domain[dot] == '.' && equalFoldASCII(domain.substr(dot + 1), base);
    }
    case AllowPattern::Kind::urlPrefix:
      return false;
  }
  return false;
}

bool allowsURL(const AllowPattern& pattern, std::string_view url) {
  if (pattern.kind != AllowPattern::Kind::urlPrefix || !startsWithFold(url, kHTTPS) ||
      hasDotSegments(url))
    return false;
  auto [patternHost, patternRest] = splitURL(pattern.text);
  auto [host, rest] = splitURL(url);
  if (!equalFoldASCII(host, patternHost) || !rest.starts_with(patternRest)) return false;
  if (patternRest.empty() || patternRest.ends_with('/') || rest.size() == patternRest.size())
    return true;
  char next = rest[patternRest.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace odx::commands
