// UTF-8 helpers shared by the SQL text functions. Internal to server/sqlexec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sqlexec::internal {

// Decodes the code point at the start of s (REQUIRES: !s.empty()). Returns its length in bytes,
// or 0 when the bytes there are not valid UTF-8 (overlong forms, surrogates and values above
// U+10FFFF included).
size_t DecodeRune(std::string_view s, uint32_t* cp);

// White space in the Unicode sense: ASCII blank, tab, LF, VT, FF, CR, U+0085, U+00A0 and the
// space separators (U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsUnicodeSpace(uint32_t cp);

// s without white space (Unicode sense) at either end.
std::string_view TrimUnicodeSpace(std::string_view s);

// True when the last code point of s is white space.
bool EndsInUnicodeSpace(std::string_view s);

}  // namespace sqlexec::internal
