// Small helpers the sandbox's resources share: times, random tokens, text tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/ascii.h"

namespace odx::sandbox {

using Clock = std::chrono::system_clock;

// RFC 3339 in UTC with a "Z", to the second, as the service writes its times.
std::string rfc3339(Clock::time_point when);

// Hexadecimal text of `bytes` bytes from the kernel's secure random source.
std::string randomHex(size_t bytes);

// `length` characters of lower-case base32 without the letters that read like digits, as the
// service's ids use it, from the secure random source.
std::string randomBase32(size_t length);

// Whether part stands in text, with A-Z and a-z taken as the same letters.
bool containsFoldASCII(std::string_view text, std::string_view part);

// "1 domain", "3 domains".
std::string countText(int64_t n, std::string_view one, std::string_view many);

// Percent-decodes one URL component. Fails on a "%" without two hexadecimal digits.
// In a query "+" stands for a blank; in a path it stays a "+".
bool percentDecode(std::string_view text, bool plusIsBlank, std::string& out);

// The text with control bytes, blanks and bytes beyond ASCII written as %XX, so that a
// client's path can go into a log line or a message without breaking either.
std::string printablePath(std::string_view text);

}  // namespace odx::sandbox
