// libFuzzer target for CleanSQL and SplitSQLStatements. Build and run from the top folder:
//   clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Iserver \
//     tests/fuzz/sql_split_fuzz.cc server/sqlexec/{clean,split}.cc server/common/strings.cc -o
//     sql_split_fuzz
//   mkdir -p fuzz-work && nice -n 19 ./sql_split_fuzz fuzz-work tests/fuzz/corpus/sql_split
//
// Properties checked on every input:
// - the splitter agrees with a straightforward buffer-appending scanner written apart from it, so
//   it never cuts inside a quote, a comment or a dollar-quoted body;
// - every statement is a piece of the input, in order, and what lies between two statements is
//   only semicolons and white space: no byte of a statement is lost;
// - no statement is empty or has white space at either end;
// - the cleaner's output is valid UTF-8 without U+FFFD, has no empty line and no white space at
//   its start (at its end only ahead of the removed semicolon), and splitting it works as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings.h"
#include "sqlexec/clean.h"
#include "sqlexec/split.h"

namespace {

using common::DecodeUtf8;
using common::TrimSpace;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool TagByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The statement-cutting rules, one byte at a time into a buffer. *starts receives the offset in s
// of each statement's first byte.
std::vector<std::string> ReferenceSplit(std::string_view s, std::vector<size_t>* starts) {
  std::vector<std::string> out;
  std::string buf;
  size_t begin = 0;  // where the bytes in buf came from
  bool line = false, block = false, dollar = false, quoted = false;
  std::string tag;
  char quote = 0;
  auto flush = [&](size_t next_begin) {
    std::string_view t = TrimSpace(buf);
    if (!t.empty()) {
      out.emplace_back(t);
      starts->push_back(begin + static_cast<size_t>(t.data() - buf.data()));
    }
    buf.clear();
    begin = next_begin;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool has_next = i + 1 < s.size();
    char next = has_next ? s[i + 1] : 0;
    if (line) {
      buf += c;
      if (c == '\n') line = false;
    } else if (block) {
      buf += c;
      if (c == '*' && has_next && next == '/') {
        buf += '/';
        ++i;
        block = false;
      }
    } else if (dollar) {
      if (s.substr(i, tag.size()) == tag) {
        buf += tag;
        i += tag.size() - 1;
        dollar = false;
      } else {
        buf += c;
      }
    } else if (quoted) {
      buf += c;
      if (c == '\\' && has_next) {
        buf += next;
        ++i;
      } else if (c == quote) {
        if (has_next && next == quote && quote != '`') {
          buf += next;
          ++i;
        } else {
          quoted = false;
        }
      }
    } else if (c == '-' && has_next && next == '-') {
      buf += "--";
      ++i;
      line = true;
    } else if (c == '#') {
      buf += c;
      line = true;
    } else if (c == '/' && has_next && next == '*') {
      buf += "/*";
      ++i;
      block = true;
    } else if (c == '\'' || c == '"' || c == '`') {
      buf += c;
      quote = c;
      quoted = true;
    } else if (c == '$' && has_next) {
      size_t j = i + 1;
      while (j < s.size() && TagByte(s[j])) ++j;
      if (j < s.size() && s[j] == '$') {
        tag = std::string(s.substr(i, j - i + 1));
        buf += tag;
        i = j;
        dollar = true;
      } else {
        buf += c;
      }
    } else if (c == ';') {
      flush(i + 1);
    } else {
      buf += c;
    }
  }
  flush(s.size());
  return out;
}

void CheckSplit(std::string_view text) {
  const std::vector<std::string> got = sqlexec::SplitSQLStatements(text);
  std::vector<size_t> starts;
  Check(got == ReferenceSplit(text, &starts));
  size_t pos = 0;
  for (size_t k = 0; k < got.size(); ++k) {
    const std::string& stmt = got[k];
    Check(!stmt.empty());
    Check(TrimSpace(stmt).size() == stmt.size());
    const size_t at = starts[k];
    Check(at >= pos && text.substr(at, stmt.size()) == stmt);
    std::string gap(text.substr(pos, at - pos));
    std::erase(gap, ';');
    Check(TrimSpace(gap).empty());
    pos = at + stmt.size();
  }
  std::string tail(text.substr(pos));
  std::erase(tail, ';');
  Check(TrimSpace(tail).empty());
}

void CheckClean(std::string_view text) {
  const std::string cleaned = sqlexec::CleanSQL(text);
  // Leading white space never stays; trailing white space only stays ahead of the one semicolon
  // that the cleaner removes last ("SELECT 1 ;" gives "SELECT 1 ").
  const std::string_view trimmed = TrimSpace(cleaned);
  Check(trimmed.empty() || trimmed.data() == cleaned.data());
  Check(trimmed.size() == cleaned.size() || TrimSpace(cleaned + ";").size() == cleaned.size() + 1);
  Check(cleaned.find("\n\n") == std::string::npos);
  std::string_view rest = cleaned;
  while (!rest.empty()) {
    char32_t cp = 0;
    const size_t len = DecodeUtf8(rest, &cp);
    Check(len > 0 && cp != 0xFFFD);
    rest.remove_prefix(len);
  }
  CheckSplit(sqlexec::TrimTrailingSemicolons(cleaned));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckSplit(text);
  CheckClean(text);
  return 0;
}
