// Encoded words in display names: =?charset?B?text?= and =?charset?Q?text?=, which let a
// header written in ASCII carry a name in any character set.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace odx::mail::detail {

// The atom decoded to UTF-8 when it is a whole encoded word. nullopt when it is not one, or
// when it cannot be decoded (a character set iconv does not know, bytes not valid in it,
// malformed Base64 or Q text): the caller then keeps the atom as it was written. Fails when
// the decoded text holds a control character, which has no place in a header.
std::expected<std::optional<std::string>, std::string> decodeEncodedWord(std::string_view atom);

}  // namespace odx::mail::detail
