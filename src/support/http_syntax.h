// The pieces of HTTP's message syntax that the client checks before a request goes out and the
// sandbox's server checks when one comes in. The blanks around a header value are the strings
// module's blanks (space and tab): trim(value, blanks).
#pragma once

#include <string_view>

namespace odx {

// Whether the text is a token, as methods and header names must be: one or more ASCII letters,
// digits or any of !#$%&'*+-.^_`|~.
bool isHTTPToken(std::string_view text);

// Whether a header value holds no control byte but tab: no CR or LF, which would end the
// header and could start another, and no NUL or DEL.
bool isHTTPHeaderValue(std::string_view text);

}  // namespace odx
