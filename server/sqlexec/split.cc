/*
 * Splits a script in one pass with a five-state scanner: code, line comment, block comment,
 * dollar-quoted body and quoted section. Only a ";" met in the code state ends a statement. The
 * finish helper trims the slice since the last split and drops it when blank.
 */
#include "sqlexec/split.h"

#include "common/strings.h"

namespace sqlexec {
namespace {

bool IsTagByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::vector<std::string> SplitSQLStatements(std::string_view text) {
  enum class State { kCode, kLineComment, kBlockComment, kDollarBody, kQuoted };
  std::vector<std::string> statements;
  State state = State::kCode;
  char quote = 0;
  std::string_view tag;
  // Every byte but a splitting ";" belongs to the current statement, so the statement is always
  // the slice [begin, i) of the text.
  size_t begin = 0;
  const size_t n = text.size();
  auto finish = [&](size_t end) {
    const std::string_view stmt = common::TrimSpace(text.substr(begin, end - begin));
    if (!stmt.empty()) statements.emplace_back(stmt);
  };
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    const bool has_next = i + 1 < n;
    const char next = has_next ? text[i + 1] : '\0';
    switch (state) {
      case State::kLineComment:
        if (c == '\n') state = State::kCode;
        break;
      case State::kBlockComment:
        if (c == '*' && next == '/') {
          ++i;
          state = State::kCode;
        }
        break;
      case State::kDollarBody:
        // tag holds the whole opening delimiter with both dollars, so a $fn$ body closes only at
        // $fn$; a $$ inside it does not end it.
        if (text.substr(i).starts_with(tag)) {
          i += tag.size() - 1;
          state = State::kCode;
        }
        break;
      case State::kQuoted:
        if (c == '\\' && has_next) {
          ++i;  // the backslash escapes the next byte in every kind of quote
        } else if (c == quote) {
          if (has_next && next == quote && quote != '`') {
            ++i;  // a doubled quote stays inside the section
          } else {
            state = State::kCode;
          }
        }
        break;
      case State::kCode:
        if (c == '-' && next == '-') {
          ++i;
          state = State::kLineComment;
        } else if (c == '#') {
          state = State::kLineComment;
        } else if (c == '/' && next == '*') {
          ++i;
          state = State::kBlockComment;
        } else if (c == '\'' || c == '"' || c == '`') {
          quote = c;
          state = State::kQuoted;
        } else if (c == '$' && has_next) {
          size_t j = i + 1;
          while (j < n && IsTagByte(text[j])) ++j;
          if (j < n && text[j] == '$') {
            tag = text.substr(i, j - i + 1);
            i = j;
            state = State::kDollarBody;
          }
        } else if (c == ';') {
          // For "SELECT 1; SELECT 2" the first ; hands the slice [0, 8) to finish, and begin steps
          // past the ; itself.
          finish(i);
          begin = i + 1;
        }
        break;
    }
  }
  // Collects the text after the last splitting ; so a script without a trailing ; still yields its
  // last statement.
  finish(n);
  return statements;
}

}  // namespace sqlexec
