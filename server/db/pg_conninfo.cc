#include "db/pg_conninfo.h"

#include "common/strings.h"

namespace db {
namespace {

// libpq and the server split at the C locale's white space only.
bool IsConninfoSpace(char c) { return common::IsSpace(c); }

// A schema name as one element of a search_path list: always double-quoted (so case, blanks
// and commas are kept), an embedded double quote doubled.
std::string SearchPathIdentifier(std::string_view schema) {
  std::string out = "\"";
  for (char c : schema) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// One word of the server's options: white space and backslashes escaped with a backslash.
std::string EscapeServerOption(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (IsConninfoSpace(c) || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<std::vector<ConninfoField>> ParseConninfo(std::string_view text) {
  std::vector<ConninfoField> out;
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && IsConninfoSpace(text[i])) ++i;
    if (i == n) break;
    size_t key_start = i;
    while (i < n && text[i] != '=' && !IsConninfoSpace(text[i])) ++i;
    std::string key(text.substr(key_start, i - key_start));
    while (i < n && IsConninfoSpace(text[i])) ++i;
    if (i == n || text[i] != '=') return std::nullopt;
    ++i;
    while (i < n && IsConninfoSpace(text[i])) ++i;
    std::string value;
    if (i < n && text[i] == '\'') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = text[i++];
        if (c == '\\') {
          if (i < n) value.push_back(text[i++]);
        } else if (c == '\'') {
          closed = true;
          break;
        } else {
          value.push_back(c);
        }
      }
      if (!closed) return std::nullopt;
    } else {
      while (i < n && !IsConninfoSpace(text[i])) {
        char c = text[i++];
        if (c == '\\') {
          if (i < n) value.push_back(text[i++]);
        } else {
          value.push_back(c);
        }
      }
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::string QuoteConninfoValue(std::string_view value) {
  if (value.empty()) return "''";
  bool plain = true;
  for (char c : value) {
    // Any white space, not just the blank: libpq ends an unquoted value at each of them.
    if (IsConninfoSpace(c) || c == '\\' || c == '\'') {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(value);
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string PostgresConninfoForLibpq(std::string_view dsn) {
  auto fields = ParseConninfo(dsn);
  if (!fields) return std::string(dsn);
  // A keyword given twice counts with its last value, as libpq takes it.
  std::optional<std::string> schema, options;
  for (const auto& [key, value] : *fields) {
    if (key == "search_path") schema = value;
    if (key == "options") options = value;
  }
  if (!schema) return std::string(dsn);
  std::string out;
  for (const auto& [key, value] : *fields) {
    if (key == "search_path" || key == "options") continue;
    out += key + "=" + QuoteConninfoValue(value) + " ";
  }
  std::string merged = options ? *options + " " : "";
  merged += "-c " + EscapeServerOption("search_path=" + SearchPathIdentifier(*schema));
  out += "options=" + QuoteConninfoValue(merged);
  return out;
}

std::vector<std::string> SplitServerOptions(std::string_view options) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false;
  for (size_t i = 0; i < options.size(); ++i) {
    char c = options[i];
    if (IsConninfoSpace(c)) {
      if (in_word) words.push_back(std::move(cur));
      cur.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      // A backslash at the very end escapes nothing and is dropped.
      if (i + 1 < options.size()) cur.push_back(options[++i]);
      continue;
    }
    cur.push_back(c);
  }
  if (in_word) words.push_back(std::move(cur));
  return words;
}

}  // namespace db
