#include "connection/version_parse.h"

#include <limits>

#include "common/strings.h"

namespace connection {
namespace {

// Reads one run of digits at *pos; false when there is none or it does not fit an int.
bool DigitRun(std::string_view s, size_t* pos, int* out) {
  size_t start = *pos;
  while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9') ++*pos;
  int64_t v = 0;
  if (!common::ParseInt64(s.substr(start, *pos - start), &v)) return false;
  if (v > std::numeric_limits<int>::max()) return false;
  *out = static_cast<int>(v);
  return true;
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
