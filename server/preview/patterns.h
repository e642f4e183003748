// Hand-written matchers for the fixed patterns the previews apply to request text. Each
// runs in one pass over its input, so long inputs cost linear time. "Blank" inside these
// patterns is a regular-expression \s: tab, line feed, form feed, carriage return, space.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace preview {

// [+-]?(digits[.digits*] | .digits)([eE][+-]?digits)?
bool IsNumericLiteral(std::string_view s);
// One or more of 0 and 1.
bool IsBitString(std::string_view s);
// BIT or BIT(digits), upper case, no blanks.
bool IsBitType(std::string_view s);
// One number, or two separated by a comma with optional blanks around it.
bool IsParameterList(std::string_view s);
// One or more 'quoted' values ('' inside stands for ') separated by commas with optional
// blanks around them.
bool IsEnumValueList(std::string_view s);
// Letters, digits and underscores, at least one.
bool IsCharsetName(std::string_view s);
// Splits "name(params)" where name starts with a letter and holds only letters and blanks,
// optional blanks may precede "(", params is non-empty and holds no line feed, and the
// text ends with ")". On a match stores the raw name part and params (both untrimmed).
bool SplitTypeAndParams(std::string_view s, std::string_view* name, std::string_view* params);

// Membership in a fixed name table kept in ascending order.
template <size_t N>
bool ContainsName(const std::array<std::string_view, N>& sorted, std::string_view name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

}  // namespace preview
