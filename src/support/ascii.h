// Letter case in ASCII, for the protocol texts that ignore it: header names, URL schemes,
// command names, domain names.
#pragma once

#include <string>
#include <string_view>

namespace odx {

// A-Z in lower case; every other byte, UTF-8 included, as it is.
char lowerASCII(char c);
std::string lowerASCII(std::string_view text);

// a-z in upper case; every other byte as it is.
std::string upperASCII(std::string_view text);

// Whether the byte is a letter A-Z or a-z or a digit 0-9.
bool isAlphanumericASCII(char c);

// Whether the texts are equal with A-Z and a-z taken as the same letters.
bool equalFoldASCII(std::string_view a, std::string_view b);

}  // namespace odx
