/*
 * Byte-level and UTF-8 text helpers: white space tests, a strict UTF-8 decoder, trimming and
 * splitting on Unicode white space, ASCII case mapping, joining, prefix and suffix tests,
 * whole-text number parsing and URL percent-encoding. The space functions build on one another:
 * DecodeUtf8 reads one code point, LeadingSpaceLength and TrailingSpaceLength test one character
 * at either end with IsUnicodeSpace, and TrimSpace and SplitFields loop over those two. No
 * function keeps state between calls.
 */
#include "common/strings.h"

#include <charconv>

namespace common {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The range covers U+2000..U+200A; U+200B and everything not listed above is not white
      // space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

size_t DecodeUtf8(std::string_view s, char32_t* cp) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  // p[0] is read without a size check, so callers must pass a non-empty view, as
  // LeadingSpaceLength and TrailingSpaceLength do.
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  // True when byte i exists and has the 10xxxxxx continuation form; a sequence cut off by the end
  // of s fails here and the call returns 0.
  auto cont = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
  // Lead bytes C0 and C1 are left out because they could only spell U+0000..U+007F in two bytes,
  // an overlong form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 0;
    *cp = (char32_t{b0} & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  // Three-byte form. Example: E3 80 80 gives (0x3 << 12) | (0x00 << 6) | 0x00 = 0x3000, the
  // ideographic space.
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    // E0 needs A0..BF (no overlong form), ED needs 80..9F (no surrogate).
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;
    if (b0 == 0xED && p[1] > 0x9F) return 0;
    *cp = (char32_t{b0} & 0x0F) << 12 | (char32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    // F0 needs 90..BF (no overlong form), F4 needs 80..8F (nothing above U+10FFFF).
    if (b0 == 0xF0 && p[1] < 0x90) return 0;
    if (b0 == 0xF4 && p[1] > 0x8F) return 0;
    *cp = (char32_t{b0} & 0x07) << 18 | (char32_t{p[1]} & 0x3F) << 12 |
          (char32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
    return 4;
  }
  // Stray continuation bytes 80..BF and the bytes F5..FF are never lead bytes, so they give 0.
  return 0;
}

size_t LeadingSpaceLength(std::string_view s) {
  if (s.empty()) return 0;
  char32_t cp = 0;
  const size_t len = DecodeUtf8(s, &cp);
  // Invalid UTF-8 gives length 0 and so is never white space; a lone 0xA0 byte is not taken for
  // U+00A0.
  return len != 0 && IsUnicodeSpace(cp) ? len : 0;
}

size_t TrailingSpaceLength(std::string_view s) {
  if (s.empty()) return 0;
  // Step back over at most three continuation bytes to the lead byte.
  size_t start = s.size() - 1;
  // start never goes below 0 and moves back at most three bytes, the longest tail a four-byte
  // character has.
  while (start > 0 && s.size() - start < 4 &&
         (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
    --start;
  }
  char32_t cp = 0;
  const size_t len = DecodeUtf8(s.substr(start), &cp);
  // The decode must end exactly at the end of s. Example: for "a" E3 80 80, start stops at 1,
  // DecodeUtf8 returns 3 = 4 - 1 and U+3000 is space, so the result is 3. A stray trailing
  // continuation byte makes the lengths differ and gives 0.
  return len == s.size() - start && IsUnicodeSpace(cp) ? len : 0;
}

// Peels one white space character per step from each end until a non-space or invalid byte is
// reached; the result is a view into s, so s's storage must outlive it.
std::string_view TrimSpace(std::string_view s) {
  while (size_t n = LeadingSpaceLength(s)) s.remove_prefix(n);
  while (size_t n = TrailingSpaceLength(s)) s.remove_suffix(n);
  return s;
}

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

std::string ToLower(std::string_view s) {
  std::string out(s);
  // ASCII only: bytes 0x80 and above, and so every UTF-8 multibyte sequence, pass through
  // unchanged.
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::vector<std::string> SplitFields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  // Each pass skips a run of white space, then takes bytes up to the next white space character;
  // invalid UTF-8 counts as non-space and stays in the field. Trailing white space ends a pass
  // with i == start and adds nothing, so "a", U+3000, " b " gives ["a", "b"].
  while (i < s.size()) {
    while (size_t n = LeadingSpaceLength(s.substr(i))) i += n;
    size_t start = i;
    while (i < s.size() && LeadingSpaceLength(s.substr(i)) == 0) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes before every part but the first; an empty vector gives an empty string.
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  // substr clamps the length, so a prefix longer than s compares unequal instead of throwing.
  return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  // The size test comes first because substr with a start past the end throws std::out_of_range.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

namespace {

// from_chars over the whole text; *out is left alone on failure.
template <class T>
bool ParseWhole(std::string_view s, T* out) {
  if (s.empty()) return false;
  T v{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Leftover bytes (ptr short of the end) and out-of-range values both fail, so "12x" and
  // "99999999999999999999" return false for int64.
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  *out = v;
  return true;
}

// Drops one leading "+" when a digit follows it.
std::string_view WithoutPlus(std::string_view s) {
  // std::from_chars rejects a leading "+", so "+5" becomes "5"; "+" alone and "+-5" keep it and
  // then fail.
  if (s.size() > 1 && s[0] == '+' && s[1] >= '0' && s[1] <= '9') s.remove_prefix(1);
  return s;
}

}  // namespace

bool ParseInt64(std::string_view s, int64_t* out) { return ParseWhole(WithoutPlus(s), out); }
// from_chars for an unsigned type rejects "-", so "-1" fails rather than wrapping.
bool ParseUint64(std::string_view s, uint64_t* out) { return ParseWhole(WithoutPlus(s), out); }
// No WithoutPlus here, so "+1.5" fails.
bool ParseDouble(std::string_view s, double* out) { return ParseWhole(s, out); }

namespace {

std::string PercentEscape(std::string_view s, bool query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // Unreserved bytes stay in both modes; only a path segment also keeps $ & + : = @.
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.' || c == '~';
    if (!query) {
      keep = keep || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    }
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (query && c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble first: byte 0xE3 becomes "%E3", and a blank in a path becomes "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) { return PercentEscape(s, true); }
std::string PathEscape(std::string_view s) { return PercentEscape(s, false); }

}  // namespace common
