#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode text rules shared by every layer. "Characters" are extended grapheme
// clusters; cuts never split one. Invalid UTF-8 never crashes these functions:
// each invalid byte counts as one character of its own.
namespace zarvopr::text {

bool isValidUtf8(std::string_view text);
// Every byte below 0x80 (so also valid UTF-8).
bool isAscii(std::string_view text);

// Number of extended grapheme clusters.
size_t characterCount(std::string_view text);

// The first `limit` grapheme clusters of `text` (all of it when shorter).
std::string prefixCharacters(std::string_view text, size_t limit);

// True when `text` has more than `limit` grapheme clusters; stops counting early.
bool longerThan(std::string_view text, size_t limit);

// Trims Unicode white space and newlines (general categories Zs, Zl, Zp and
// U+0009–U+000D, U+0085) at both ends.
std::string_view trimWhitespace(std::string_view text);
inline bool isBlank(std::string_view text) { return trimWhitespace(text).empty(); }

// Full lower-casing as a Unicode-aware lower-casing does it: U+212A KELVIN
// SIGN becomes "k", U+0130 becomes "i" U+0307. The context-dependent final
// sigma is not applied (no caller compares Greek words).
std::string lowercase(std::string_view text);
std::string asciiLowercase(std::string_view text);

// True when any scalar is a control (Cc) or format (Cf) character.
bool containsControlOrFormat(std::string_view text);
// True when any scalar is white space or a line break, as trimWhitespace reads it.
bool containsWhitespace(std::string_view text);
// True when any scalar is a format (Cf) character.
bool containsFormat(std::string_view text);

}  // namespace zarvopr::text
