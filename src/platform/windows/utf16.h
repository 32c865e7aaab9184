// Windows' own text is UTF-16; the program's is UTF-8. For the Windows twins only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace odx::platform {

// UTF-8 as UTF-16; an invalid byte becomes U+FFFD.
std::wstring widen(std::string_view text);

// UTF-16 as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view text);

// The system's reason for a Windows error code, in lower case, without the full stop.
std::string windowsReason(DWORD error);

}  // namespace odx::platform
