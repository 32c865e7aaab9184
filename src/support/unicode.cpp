/*
 * Answers questions about code points by binary search in tables included from unicode_tables.inc.
 * ASCII is settled by direct comparisons, except for white space, which goes to its table.
 */
#include "support/unicode.h"

#include <algorithm>
#include <iterator>

namespace odx::unicode {

namespace {

// Both ends belong to the range.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

struct CodePointMapping {
  char32_t from;
  char32_t to;
};

#include "unicode_tables.inc"

// The ranges must be ascending and must not overlap. With ranges 10-20 and 30-40, the value 25
// finds 30-40, whose start lies above it, so the answer is no.
template <size_t N>
bool inRanges(const CodePointRange (&ranges)[N], char32_t rune) {
  // The first range that ends at or after the code point.
  const CodePointRange* found = std::lower_bound(
      std::begin(ranges), std::end(ranges), rune,
      [](const CodePointRange& range, char32_t value) { return range.last < value; });
  return found != std::end(ranges) && found->first <= rune;
}

template <size_t N>
char32_t mapped(const CodePointMapping (&mappings)[N], char32_t rune) {
  // The mappings must be sorted by from, or the search can miss an entry and return the code point
  // unchanged.
  const CodePointMapping* found = std::lower_bound(
      std::begin(mappings), std::end(mappings), rune,
      [](const CodePointMapping& mapping, char32_t value) { return mapping.from < value; });
  return found != std::end(mappings) && found->from == rune ? found->to : rune;
}

}  // namespace

bool isPrintable(char32_t rune) {
  if (rune < 0x80) return rune > U' ' && rune < 0x7F;
  return inRanges(printableRanges, rune);
}

bool isWhiteSpace(char32_t rune) {
  return inRanges(whiteSpaceRanges, rune);
}

char32_t toLower(char32_t rune) {
  if (rune < 0x80) return rune >= U'A' && rune <= U'Z' ? rune + (U'a' - U'A') : rune;
  return mapped(lowerCaseMappings, rune);
}

char32_t foldCase(char32_t rune) {
  if (rune < 0x80) return toLower(rune);
  return mapped(caseFoldings, rune);
}

}  // namespace odx::unicode
