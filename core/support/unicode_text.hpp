#pragma once

#include <string>
#include <string_view>

namespace quorvel {

// Unicode rules for texts received from a peer or typed by the user. Texts
// are UTF-8; a byte sequence that is not valid UTF-8 counts as containing a
// control character, so it never passes a name check.

[[nodiscard]] bool isValidUTF8(std::string_view text);

// True at the first scalar of general category Cc or Cf (C0 and C1 controls,
// format characters such as the zero-width joiner and bidirectional marks).
bool containsControlCharacters(std::string_view text);

// Removes leading and trailing white space and line breaks: category Zs, tab,
// U+000A to U+000D, U+0085, U+2028 and U+2029.
std::string trimmingWhitespacesAndNewlines(std::string_view text);
// True at the first scalar that trimming would remove, wherever it stands.
bool containsWhitespaceOrNewline(std::string_view text);

// Equality of two texts under canonical equivalence ("é" precomposed equals
// "e" followed by the combining acute accent).
bool canonicallyEquivalent(std::string_view a, std::string_view b);

// The canonical composition (NFC) of the text, the key under which
// canonically equivalent texts hash alike.
std::string canonicalComposition(std::string_view text);
// Only the scalars of the general categories L, M and N, in order, lower-cased;
// bytes that are not valid UTF-8 are dropped.
std::string lowercasedAlphanumerics(std::string_view text);
// True when the text is valid UTF-8 made only of scalars of L, M and N.
bool isAlphanumericOnly(std::string_view text);

}  // namespace quorvel
