#include "connection/version_parse.h"

#include <charconv>

#include "common/strings.h"

namespace connection {
namespace {

// Reads one run of digits at *pos; false when there is none or it does not fit an int.
bool DigitRun(std::string_view s, size_t* pos, int* out) {
  size_t start = *pos;
  while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9') ++*pos;
  if (*pos == start) return false;
  auto r = std::from_chars(s.data() + start, s.data() + *pos, *out);
  return r.ec == std::errc();
}

}  // namespace

DbVersion ParseDbVersion(std::string_view text) {
  std::string_view s = common::TrimSpace(text);
  size_t pos = 0;
  DbVersion v;
  if (!DigitRun(s, &pos, &v.major) || pos >= s.size() || s[pos] != '.') return {};
  ++pos;
  if (!DigitRun(s, &pos, &v.minor)) return {};
  return v;
}

}  // namespace connection
