// The standard reason phrases of HTTP status codes.
#pragma once

#include <string_view>

namespace odx {

// "Not Found" for 404; empty for a code without a standard phrase.
std::string_view statusText(long code);

}  // namespace odx
