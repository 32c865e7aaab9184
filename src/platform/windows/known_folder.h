// The user's folders as Windows knows them, for the Windows twins only.
#pragma once

#include <windows.h>

#include <knownfolders.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/environment.h"

namespace odx::platform {

// The folder that the environment variable names (%AppData%, %LocalAppData%) when it is an
// absolute path. Otherwise, as a relative one would be read from the current folder, the folder
// that Windows itself keeps for it in the user's profile; none when it names none either.
std::optional<std::string> userFolder(const Environment& environment, std::string_view variable,
                                      const GUID& known);

}  // namespace odx::platform
