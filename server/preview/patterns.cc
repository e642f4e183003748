/*
 * Single-pass character matchers for numbers, bit strings, BIT types, type parameters, enum value
 * lists and charset names, plus a splitter for "name(params)" type text. The Skip helpers return
 * the first position they did not consume, and the Is* matchers accept only when the scan ends
 * exactly at the end of the input.
 */
#include "preview/patterns.h"

namespace preview {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

size_t SkipDigits(std::string_view s, size_t i) {
  while (i < s.size() && IsDigit(s[i])) ++i;
  return i;
}

size_t SkipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && IsBlank(s[i])) ++i;
  return i;
}

// Reads one 'quoted' value starting at s[i]; returns the position after its closing quote,
// or npos.
size_t SkipQuoted(std::string_view s, size_t i) {
  if (i >= s.size() || s[i] != '\'') return std::string_view::npos;
  ++i;
  while (i < s.size()) {
    if (s[i] != '\'') {
      ++i;
    } else if (i + 1 < s.size() && s[i + 1] == '\'') {
      i += 2;
    } else {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool IsNumericLiteral(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_end = SkipDigits(s, i);
  if (int_end > i) {
    i = int_end;
    // A dot with no fraction digits after an integer part is accepted, so "1." passes, while "."
    // alone fails below because it needs a fraction digit.
    if (i < s.size() && s[i] == '.') i = SkipDigits(s, i + 1);
  } else {
    if (i >= s.size() || s[i] != '.') return false;
    size_t frac_end = SkipDigits(s, i + 1);
    if (frac_end == i + 1) return false;
    i = frac_end;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_end = SkipDigits(s, i);
    // An exponent marker needs at least one digit: "1e" and "1e+" fail, "-.5E+3" passes.
    if (exp_end == i) return false;
    i = exp_end;
  }
  return i == s.size();
}

bool IsBitString(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c != '0' && c != '1') return false;
  }
  return true;
}

bool IsBitType(std::string_view s) {
  if (s.substr(0, 3) != "BIT") return false;
  if (s.size() == 3) return true;
  // Here s ends in ')' and s[3] is '(', so the size is at least 5 and the slice cannot underflow;
  // "BIT(8)" passes, "BIT()" and "bit(8)" fail.
  if (s[3] != '(' || s.back() != ')') return false;
  std::string_view digits = s.substr(4, s.size() - 5);
  return !digits.empty() && SkipDigits(digits, 0) == digits.size();
}

bool IsParameterList(std::string_view s) {
  size_t i = SkipDigits(s, 0);
  if (i == 0) return false;
  if (i == s.size()) return true;
  i = SkipBlanks(s, i);
  // Blanks may surround the comma but not lead or trail the list: "10 , 2" passes, " 10,2" and
  // "10,2 " fail.
  if (i >= s.size() || s[i] != ',') return false;
  i = SkipBlanks(s, i + 1);
  size_t end = SkipDigits(s, i);
  return end > i && end == s.size();
}

bool IsEnumValueList(std::string_view s) {
  size_t i = SkipQuoted(s, 0);
  if (i == std::string_view::npos) return false;
  while (i < s.size()) {
    // No blank may precede the first quote, and blanks after the last value fail because no comma
    // follows: "'a', 'b'" passes, "'a', 'b' " does not.
    i = SkipBlanks(s, i);
    if (i >= s.size() || s[i] != ',') return false;
    i = SkipQuoted(s, SkipBlanks(s, i + 1));
    if (i == std::string_view::npos) return false;
  }
  return true;
}

bool IsCharsetName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsLetter(c) && !IsDigit(c) && c != '_') return false;
  }
  return true;
}

bool SplitTypeAndParams(std::string_view s, std::string_view* name, std::string_view* params) {
  if (s.empty() || !IsLetter(s[0]) || s.back() != ')') return false;
  size_t i = 1;
  while (i < s.size() && (IsLetter(s[i]) || s[i] == ' ')) ++i;
  size_t name_end = i;
  i = SkipBlanks(s, i);
  if (i >= s.size() || s[i] != '(') return false;
  // With s ending in ')' and s[i] being '(', i is at most size-2, so the length cannot wrap;
  // "decimal(10,2)" gives params "10,2".
  std::string_view inner = s.substr(i + 1, s.size() - i - 2);
  if (inner.empty() || inner.find('\n') != std::string_view::npos) return false;
  *name = s.substr(0, name_end);
  *params = inner;
  return true;
}

}  // namespace preview
