// Small text helpers shared by every module.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// True for the ASCII white space characters (blank, tab, CR, LF, VT, FF).
bool IsSpace(char c);
std::string_view TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Splits at runs of white space; no empty fields.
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
