// What terminal-safe text leaves of any bytes: valid UTF-8 without a hidden character (a control,
// or an invisible or direction-changing one; line feeds and tabs only where the lines are kept),
// and text that had none of those unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "support/hidden_runes.h"
#include "support/utf8.h"
#include "textout/terminal_safe.h"

namespace {

using namespace odx;

// Whether the text is valid UTF-8 whose only hidden characters are those in allowed.
bool showsOnly(std::string_view text, std::u32string_view allowed) {
  for (size_t i = 0; i < text.size();) {
    const DecodedRune d = decodeRune(text, i);
    if (!d.valid) return false;
    if (isHiddenRune(d.rune) && allowed.find(d.rune) == std::u32string_view::npos) return false;
    i += d.size;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string safe = textout::terminalSafe(text);
  const std::string lines = textout::terminalSafeLines(text);
  FUZZ_CHECK(showsOnly(safe, U""));
  FUZZ_CHECK(showsOnly(lines, U"\n\t"));
  if (showsOnly(text, U"")) FUZZ_CHECK(safe == text);
  if (showsOnly(text, U"\n\t")) FUZZ_CHECK(lines == text);
  return 0;
}
