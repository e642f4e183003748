#include "sqlexec/clean.h"

#include <cstdint>

#include "common/strings.h"

namespace sqlexec {
namespace {

using common::DecodeUtf8;
using common::IsUnicodeSpace;
using common::TrailingSpaceLength;
using common::TrimSpace;

// What stays open from one line to the next.
struct ScanState {
  char quote = 0;          // the quote character of the open quoted section, 0 for none
  bool in_block = false;   // inside /* ... */
  std::string dollar_tag;  // the tag of the open dollar-quoted body, empty for none
};

// Appends s without the bytes that are not valid UTF-8 and without U+FFFD.
void AppendValid(std::string& out, std::string_view s) {
  while (!s.empty()) {
    char32_t cp = 0;
    const size_t len = DecodeUtf8(s, &cp);
    if (len == 0) {
      s.remove_prefix(1);
      continue;
    }
    if (cp != 0xFFFD) out.append(s.data(), len);
    s.remove_prefix(len);
  }
}

// Writes the cleaned form of one trimmed, non-empty line at the end of out.
void CleanLine(std::string_view line, ScanState& st, std::string& out) {
  const size_t start = out.size();
  const size_t n = line.size();
  size_t i = 0;
  while (i < n) {
    const char c = line[i];
    size_t len = 1;
    char32_t cp = static_cast<unsigned char>(c);
    if (cp >= 0x80) {
      len = DecodeUtf8(line.substr(i), &cp);
      if (len == 0) {  // not UTF-8: drop this one byte
        ++i;
        continue;
      }
      if (cp == 0xFFFD) {
        i += len;
        continue;
      }
    }
    const bool has_next = i + 1 < n;
    // "/*" opens a comment anywhere outside a quote, inside a dollar-quoted body too.
    if (st.quote == 0 && !st.in_block && c == '/' && has_next && line[i + 1] == '*') {
      st.in_block = true;
      i += 2;
      continue;
    }
    if (st.in_block) {
      if (c == '*' && has_next && line[i + 1] == '/') {
        st.in_block = false;
        i += 2;
      } else {
        i += len;
      }
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      // A quote right after a backslash neither opens nor closes; it is written either way.
      if (i == 0 || line[i - 1] != '\\') {
        if (st.quote == 0) {
          st.quote = c;
        } else if (st.quote == c) {
          st.quote = 0;
        }
      }
      out.push_back(c);
      ++i;
      continue;
    }
    if (st.quote != 0) {
      out.append(line.data() + i, len);
      i += len;
      continue;
    }
    if (c == '$') {
      if (!st.dollar_tag.empty()) {
        if (line.substr(i).starts_with(st.dollar_tag)) {
          AppendValid(out, st.dollar_tag);
          i += st.dollar_tag.size();
          st.dollar_tag.clear();
          continue;
        }
      } else if (const size_t close = line.find('$', i + 1); close != std::string_view::npos) {
        // Any text between two dollar signs on one line makes a tag here, "$$" included.
        st.dollar_tag.assign(line.substr(i, close - i + 1));
        AppendValid(out, st.dollar_tag);
        i = close + 1;
        continue;
      }
    }
    if (!st.dollar_tag.empty()) {
      out.append(line.data() + i, len);
      i += len;
      continue;
    }
    if (has_next && ((c == '-' && line[i + 1] == '-') || c == '#')) break;
    if (IsUnicodeSpace(cp)) {
      if (out.size() > start && TrailingSpaceLength(std::string_view(out).substr(start)) == 0) {
        out.push_back(' ');
      }
      i += len;
      continue;
    }
    out.append(line.data() + i, len);
    i += len;
  }

  std::string_view written = std::string_view(out).substr(start);
  const std::string_view kept = TrimSpace(written);
  if (kept.empty() || kept == ";") {
    out.resize(start);
    return;
  }
  const size_t lead = static_cast<size_t>(kept.data() - written.data());
  out.resize(start + lead + kept.size());
  if (lead > 0) out.erase(start, lead);
  out.push_back('\n');
}

}  // namespace

std::string CleanSQL(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ScanState st;
  size_t pos = 0;
  while (true) {
    size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    const std::string_view line = TrimSpace(text.substr(pos, end - pos));
    if (!line.empty()) CleanLine(line, st, out);
    if (last) break;
    pos = end + 1;
  }
  const std::string_view kept = TrimSpace(out);
  const size_t lead = static_cast<size_t>(kept.data() - out.data());
  size_t size = kept.size();
  if (size > 0 && kept.back() == ';') --size;
  out.resize(lead + size);
  if (lead > 0) out.erase(0, lead);
  return out;
}

std::string_view TrimTrailingSemicolons(std::string_view text) {
  while (!text.empty() && text.back() == ';') text.remove_suffix(1);
  return text;
}

}  // namespace sqlexec
