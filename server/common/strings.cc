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
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Decodes the well-formed UTF-8 sequence s[0..len) (len 1 to 3 suffices for every white space
// character); 0xFFFFFFFF when it is not one.
char32_t DecodeUtf8(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](size_t i) { return (b(i) & 0xC0) == 0x80; };
  constexpr char32_t kBad = 0xFFFFFFFF;
  switch (s.size()) {
    case 1:
      return b(0) < 0x80 ? b(0) : kBad;
    case 2:
      if (b(0) < 0xC2 || b(0) > 0xDF || !cont(1)) return kBad;
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: {
      if ((b(0) & 0xF0) != 0xE0 || !cont(1) || !cont(2)) return kBad;
      char32_t c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      return c < 0x800 ? kBad : c;
    }
  }
  return kBad;
}

}  // namespace

size_t LeadingSpaceLength(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (IsUnicodeSpace(DecodeUtf8(s.substr(0, len)))) return len;
  }
  return 0;
}

size_t TrailingSpaceLength(std::string_view s) {
  for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    if (IsUnicodeSpace(DecodeUtf8(s.substr(s.size() - len)))) return len;
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = LeadingSpaceLength(s)) s.remove_prefix(n);
  while (size_t n = TrailingSpaceLength(s)) s.remove_suffix(n);
  return s;
}

bool IsBlank(std::string_view s) { return TrimSpace(s).empty(); }

std::string ToLower(std::string_view s) {
  std::string out(s);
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
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

namespace {

// from_chars over the whole text; *out is left alone on failure.
template <class T>
bool ParseWhole(std::string_view s, T* out) {
  if (s.empty()) return false;
  T v{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return false;
  *out = v;
  return true;
}

// Drops one leading "+" when a digit follows it.
std::string_view WithoutPlus(std::string_view s) {
  if (s.size() > 1 && s[0] == '+' && s[1] >= '0' && s[1] <= '9') s.remove_prefix(1);
  return s;
}

}  // namespace

bool ParseInt64(std::string_view s, int64_t* out) { return ParseWhole(WithoutPlus(s), out); }
bool ParseUint64(std::string_view s, uint64_t* out) { return ParseWhole(WithoutPlus(s), out); }
bool ParseDouble(std::string_view s, double* out) { return ParseWhole(s, out); }

namespace {

std::string PercentEscape(std::string_view s, bool query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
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
