// The characters that text from outside may hold but a reader does not see as what they are:
// the one set that the program shows as escapes wherever such text reaches a person or an
// assistant, on a terminal (textout/terminal_safe.h) and in the JSON of an assistant's tool
// results (jsontext::escape).
#pragma once

namespace odx {

// The control characters (C0, DEL and C1), which a terminal obeys rather than shows, and the
// characters that are invisible or change the direction of the text around them, so that what
// is read differs from what is shown: the soft hyphen U+00AD, the Arabic letter mark U+061C, the
// Mongolian vowel separator U+180E, the zero-width spaces, joiners and direction marks U+200B to
// U+200F, the line and paragraph separators U+2028 and U+2029, the direction embeddings and
// overrides U+202A to U+202E, the invisible operators U+2060 to U+2064, the direction isolates and
// the deprecated format characters U+2066 to U+206F, the byte order mark U+FEFF, the interlinear
// annotation marks U+FFF9 to U+FFFB, the shorthand format controls U+1BCA0 to U+1BCA3, the musical
// format controls U+1D173 to U+1D17A, and the tag characters U+E0000 to U+E007F, which models read
// but screens do not show.
bool isHiddenRune(char32_t rune);

}  // namespace odx
