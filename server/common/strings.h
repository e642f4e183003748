// Small text helpers shared by every module.
#pragma once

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
// Parses a whole decimal number (optional sign); false on anything else or overflow.
bool ParseInt64(std::string_view s, long long* out);

}  // namespace common
