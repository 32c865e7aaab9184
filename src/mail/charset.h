// Text in other character sets, converted to UTF-8 for the mailbox parser by the system's own
// converter (platform/charset.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace odx::mail::detail {

// The bytes read in the named character set and written as UTF-8; nullopt when the system does
// not know the set or the bytes are not valid in it. The name is used as given: callers pass
// only plain names, never iconv's "//" options.
std::optional<std::string> toUtf8(std::string_view charset, std::string_view bytes);

}  // namespace odx::mail::detail
