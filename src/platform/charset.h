// Text in another character set converted to UTF-8 by the system's own converter: the C
// library's iconv on POSIX systems, the code pages of MultiByteToWideChar on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace odx::platform {

// The bytes read in the named character set (an IANA name such as "ISO-8859-1" or
// "windows-1252", in any case) and written as UTF-8; nothing when the system does not know the
// set or the bytes are not valid in it. The caller checks that the result is valid UTF-8.
std::optional<std::string> convertToUtf8(std::string_view charset, std::string_view bytes);

}  // namespace odx::platform
