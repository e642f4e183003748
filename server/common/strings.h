// Small text helpers shared by every module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// True for the ASCII white space characters (blank, tab, CR, LF, VT, FF). Only for grammars
// that are ASCII by definition (libpq connection strings); request text uses the functions
// below.
bool IsSpace(char c);
// True for the code points of Unicode's White_Space property: the ASCII ones, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 (the ideographic space
// that Chinese input methods type).
bool IsUnicodeSpace(char32_t c);
// Decodes the code point at the start of s (REQUIRES: !s.empty()). Returns its length in bytes,
// or 0 when the bytes there are not valid UTF-8 (overlong forms, surrogates and values above
// U+10FFFF included).
size_t DecodeUtf8(std::string_view s, char32_t* cp);
// The length of the UTF-8 encoded white space character at the start (or end) of s; 0 when
// s does not begin (end) with one. Invalid UTF-8 is never white space.
size_t LeadingSpaceLength(std::string_view s);
size_t TrailingSpaceLength(std::string_view s);
// s without Unicode white space at either end. The one trim for request text.
std::string_view TrimSpace(std::string_view s);
// True when s holds nothing but Unicode white space.
bool IsBlank(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Splits at runs of Unicode white space; no empty fields.
std::vector<std::string> SplitFields(std::string_view s);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
// Whole-text number readers: the text must be the number and nothing else; false on anything
// else or when the value does not fit. Integers are decimal with an optional leading "+" (and
// "-" for the signed one); no blanks. A double is read as std::from_chars reads it in its general
// format ("1.5", "-2e10", "inf", "nan"), with no leading "+".
bool ParseInt64(std::string_view s, int64_t* out);
bool ParseUint64(std::string_view s, uint64_t* out);
bool ParseDouble(std::string_view s, double* out);

// Percent-encoding for URLs: ASCII letters, digits and "-_.~" stay, every other byte becomes
// "%XX" (upper-case hex). QueryEscape (a query value) writes a blank as "+"; PathEscape (one
// path segment) also keeps "$&+:=@".
std::string QueryEscape(std::string_view s);
std::string PathEscape(std::string_view s);

}  // namespace common
