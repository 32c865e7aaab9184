// The patterns of the assistant server's allowlists and what they hold, fed a pattern, a line
// break and an address or a URL as an assistant may write them. Besides not crashing: no
// pattern and no URL a prefix holds has dot segments, a URL held is on the pattern's host, and
// an address held is at the pattern's domain or below it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "commands/mcp/allowlist.h"
#include "support/ascii.h"

namespace {

using namespace odx;
using namespace odx::commands;

// What follows "https://" up to the path, the query or the fragment.
std::string_view hostOf(std::string_view url) {
  url.remove_prefix(std::string_view("https://").size());
  return url.substr(0, url.find_first_of("/?#"));
}

bool endsWithFold(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equalFoldASCII(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view text = input.substr(0, newline);
  const std::string_view candidate =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  (void)hasDotSegments(candidate);
  auto pattern = parseAllowPattern(text, true);
  if (!pattern) return 0;
  FUZZ_CHECK(pattern->text == text);
  if (pattern->kind == AllowPattern::Kind::urlPrefix) {
    FUZZ_CHECK(!hasDotSegments(text));
    FUZZ_CHECK(!allowsAddress(*pattern, candidate));
    if (allowsURL(*pattern, candidate)) {
      FUZZ_CHECK(!hasDotSegments(candidate));
      FUZZ_CHECK(equalFoldASCII(hostOf(candidate), hostOf(text)));
    }
    return 0;
  }
  FUZZ_CHECK(!allowsURL(*pattern, candidate));
  if (allowsAddress(*pattern, candidate)) {
    const std::string_view domain = candidate.substr(candidate.rfind('@') + 1);
    const std::string_view patternDomain = text.substr(text.rfind('@') + 1);
    if (pattern->kind == AllowPattern::Kind::domainAndSubdomains) {
      FUZZ_CHECK(endsWithFold(domain, patternDomain.substr(2)));
    } else {
      FUZZ_CHECK(equalFoldASCII(domain, patternDomain));
    }
  }
  return 0;
}
