/*
 * Rewrites text for display, replacing hidden code points and invalid bytes with visible escapes.
 * Both full-length forms run escapeHidden and differ only in whether line feeds and tabs survive;
 * the shortened form cuts the escaped result.
 */
#include "textout/terminal_safe.h"

#include "support/hidden_runes.h"
#include "support/quote.h"
#include "support/utf8.h"

namespace odx::textout {

namespace {

std::string escapeHidden(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Printable ASCII, the backslash included, is copied without decoding.
    if (const char c = text[i]; c >= 0x20 && c < 0x7F) {
      out += c;
      ++i;
      continue;
    }
    const DecodedRune d = decodeRune(text, i);
    if (!d.valid) {
      appendByteEscape(out, static_cast<unsigned char>(text[i]));
    } else if (isHiddenRune(d.rune) && !(keepLines && (d.rune == U'\n' || d.rune == U'\t'))) {
      appendRuneEscape(out, d.rune);
    } else {
      out.append(text, i, d.size);
    }
    i += d.size;
  }
  return out;
}

}  // namespace

std::string terminalSafe(std::string_view text) {
  return escapeHidden(text, false);
}

std::string terminalSafeLines(std::string_view text) {
  return escapeHidden(text, true);
}

std::string terminalSafeShortened(std::string_view text, size_t most) {
  std::string shown = terminalSafe(text);
  if (runeCount(shown) <= most) return shown;
  size_t end = 0;
  // Cuts between code points, leaving one place for the ellipsis: eight shown with most at 5 keep
  // four. Escapes count at their written length and may be cut midway.
  for (size_t kept = 0; kept + 1 < most; ++kept) end += decodeRune(shown, end).size;
  shown.resize(end);
  return shown + "…";
}

}  // namespace odx::textout
