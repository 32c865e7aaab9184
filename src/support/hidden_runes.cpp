/*
 * Tests a code point against fixed ranges, without tables or state.
 */
#include "support/hidden_runes.h"

namespace odx {

bool isHiddenRune(char32_t rune) {
  if (rune < 0x20 || (rune >= 0x7F && rune <= 0x9F)) return true;
  // Printable ASCII and U+00A0 to U+00AC leave here, so ordinary English text skips the longer
  // list of ranges.
  if (rune < 0x00AD) return false;
  return rune == 0x00AD || rune == 0x061C || rune == 0x180E || (rune >= 0x200B && rune <= 0x200F) ||
         (rune >= 0x2028 && rune <= 0x202E) || (rune >= 0x2060 && rune <= 0x2064) ||
         (rune >= 0x2066 && rune <= 0x206F) || rune == 0xFEFF ||
         (rune >= 0xFFF9 && rune <= 0xFFFB) || (rune >= 0x1BCA0 && rune <= 0x1BCA3) ||
         (rune >= 0x1D173 && rune <= 0x1D17A) || (rune >= 0xE0000 && rune <= 0xE007F);
}

}  // namespace odx
