// Where the assistant server may send email: the patterns that --allow-recipients and
// --allow-destinations take, and whether an email address or a webhook URL lies within one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace odx::commands {

struct AllowPattern {
  enum class Kind {
    address,              // ana@example.com: that address alone
    domain,               // @example.com: any address at that domain
    domainAndSubdomains,  // @*.example.com: at that domain or any below it
    urlPrefix,            // https://hooks.example.com/in: webhook URLs under that prefix
  };
  Kind kind;
  std::string text;  // as written
};

// A pattern as the user wrote it, or nullopt when it is none of the four forms: a "*" other
// than in "@*.", a blank or a control character, nothing before or after an "@", a URL that is
// not https:// or names no host, or one whose path has dot segments. URL prefixes are patterns
// only when urls is true.
std::optional<AllowPattern> parseAllowPattern(std::string_view text, bool urls);

// Whether the path of a URL holds a "." or ".." segment as a server may read it: "%2e" as a dot,
// "/", "\\", "%2f" and "%5c" as what ends a segment, a segment's parameters after ";" left
// aside, and tabs and line breaks, and blanks and controls at the end, dropped. A receiving server
// resolves such segments, so the URL reaches another path than it reads as
// (https://h.example/in/%2e%2e/admin is https://h.example/admin), and no URL prefix holds it.
bool hasDotSegments(std::string_view url);

// Whether the pattern holds the email address. The part before the last "@" must be the same;
// the domain is compared without regard to the case of its letters, and a subdomain must end in
// "." and the domain. A URL pattern holds no address.
bool allowsAddress(const AllowPattern& pattern, std::string_view address);

// Whether the URL prefix holds the webhook URL. The scheme and the host (with any port) must be
// the same but for the case of their letters, and the rest must begin with the prefix's rest,
// ending where a path segment, the query or the fragment ends: https://hooks.example.com holds
// https://hooks.example.com/in but not https://hooks.example.com.evil.example/in, and
// https://h.example/in holds https://h.example/in/1 but not https://h.example/inbox. No URL
// with dot segments is held, and an address pattern holds no URL.
bool allowsURL(const AllowPattern& pattern, std::string_view url);

}  // namespace odx::commands
