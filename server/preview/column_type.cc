/*
 * Parses the column type text sent by the table designer into a name, its parenthesised parameters
 * and trailing modifiers, checks it against a fixed list of MySQL or PostgreSQL type names, and
 * writes it back out. ParseColumnType only splits off the parameters and normalises the words.
 * Validate then rewrites name and modifiers in place into the longest known type plus the words
 * after it, before checking both. So Render shows the split form only after Validate has run.
 */
#include "preview/column_type.h"

#include "common/strings.h"
#include "preview/patterns.h"

namespace preview {

using common::Status;

namespace {

constexpr auto kMySQLTypes = std::to_array<std::string_view>(
    {"BIGINT",   "BINARY",   "BLOB",      "BOOLEAN",    "CHAR",      "DATE",
     "DATETIME", "DECIMAL",  "DOUBLE",    "ENUM",       "FLOAT",     "INT",
     "INTEGER",  "LONGBLOB", "LONGTEXT",  "MEDIUMBLOB", "MEDIUMINT", "MEDIUMTEXT",
     "SET",      "SMALLINT", "TEXT",      "TIME",       "TIMESTAMP", "TINYBLOB",
     "TINYINT",  "TINYTEXT", "VARBINARY", "VARCHAR",    "YEAR"});
constexpr auto kPostgresTypes = std::to_array<std::string_view>({"BIGINT",
                                                                 "BOOLEAN",
                                                                 "BYTEA",
                                                                 "CHAR",
                                                                 "CHARACTER",
                                                                 "CHARACTER VARYING",
                                                                 "DATE",
                                                                 "DECIMAL",
                                                                 "DOUBLE PRECISION",
                                                                 "INT",
                                                                 "INTEGER",
                                                                 "INTERVAL",
                                                                 "JSON",
                                                                 "JSONB",
                                                                 "NUMERIC",
                                                                 "REAL",
                                                                 "SMALLINT",
                                                                 "TEXT",
                                                                 "TIME",
                                                                 "TIME WITH TIME ZONE",
                                                                 "TIME WITHOUT TIME ZONE",
                                                                 "TIMESTAMP",
                                                                 "TIMESTAMP WITH TIME ZONE",
                                                                 "TIMESTAMP WITHOUT TIME ZONE",
                                                                 "UUID",
                                                                 "VARCHAR"});
// A name added out of order, or without updating the count, fails the build.
static_assert(kMySQLTypes.size() == 29 && std::is_sorted(kMySQLTypes.begin(), kMySQLTypes.end()));
static_assert(kPostgresTypes.size() == 26 &&
              std::is_sorted(kPostgresTypes.begin(), kPostgresTypes.end()));

// Counts blanks plus one, so "TIME WITH TIME ZONE" has 4 words.
constexpr size_t WordCount(std::string_view name) {
  return static_cast<size_t>(std::count(name.begin(), name.end(), ' ')) + 1;
}

template <size_t N>
constexpr size_t MostWords(const std::array<std::string_view, N>& names) {
  size_t most = 0;
  for (std::string_view n : names) most = std::max(most, WordCount(n));
  return most;
}

// No supported name has more words than this, so longer runs need not be tried.
constexpr size_t kMostTypeWords = std::max(MostWords(kMySQLTypes), MostWords(kPostgresTypes));

bool IsSupported(common::DbKind kind, std::string_view name) {
  if (kind == common::DbKind::kMySQL) return ContainsName(kMySQLTypes, name);
  return ContainsName(kPostgresTypes, name);
}

}  // namespace

ColumnType ParseColumnType(std::string_view text) {
  ColumnType out;
  std::string_view t = common::TrimSpace(text);
  // Blank text gives an empty ColumnType, with name and params both empty.
  if (t.empty()) return out;
  std::string_view name_part = t, params;
  if (SplitTypeAndParams(t, &name_part, &params)) {
    name_part = common::TrimSpace(name_part);
    out.params = std::string(common::TrimSpace(params));
  }
  // Splitting into words and rejoining them with one blank collapses runs of white space, so
  // "double   precision" becomes DOUBLE PRECISION.
  std::vector<std::string> words = common::SplitFields(name_part);
  // A name part with no words yields a fresh ColumnType, so any params already read are dropped
  // too.
  if (words.empty()) return ColumnType();
  out.name = common::ToUpper(common::Join(words, " "));
  return out;
}

void ColumnType::SplitNameAndModifiers(common::DbKind kind) {
  std::vector<std::string> words = common::SplitFields(name);
  // A single word stays as it is, and modifiers are left untouched.
  if (words.size() < 2) return;
  // Tries the longest prefix first, at most kMostTypeWords words. For PostgreSQL, "DOUBLE
  // PRECISION UNSIGNED" fails as three words, then DOUBLE PRECISION matches and modifiers become
  // [UNSIGNED]. The size_t counter ends because --n from 1 gives 0, which fails n >= 1.
  for (size_t n = std::min(words.size(), kMostTypeWords); n >= 1; --n) {
    std::string candidate =
        common::Join(std::vector<std::string>(words.begin(), words.begin() + n), " ");
    if (IsSupported(kind, candidate)) {
      name = std::move(candidate);
      modifiers.assign(words.begin() + n, words.end());
      return;
    }
  }
  // When no prefix is known, "FOO BAR" becomes name FOO with modifiers [BAR], and the check in
  // Validate then rejects FOO.
  name = words[0];
  modifiers.assign(words.begin() + 1, words.end());
}

Status ColumnType::Validate(common::DbKind kind) {
  if (common::TrimSpace(name).empty()) return Status::Error("empty type name");
  SplitNameAndModifiers(kind);
  // This runs after the split, so MySQL "INT UNSIGNED" is judged by INT, and unsigned is accepted
  // in any letter case.
  if (!IsSupported(kind, name)) return Status::Error("unsupported type " + name);
  if (kind == common::DbKind::kMySQL) {
    for (const std::string& m : modifiers) {
      if (common::ToUpper(m) != "UNSIGNED") return Status::Error("unsupported modifier " + m);
    }
  } else if (!modifiers.empty()) {
    return Status::Error("modifiers are not allowed");
  }
  return Status::Ok();
}

// Modifiers are upper-cased here, but the name is written as stored.
std::string ColumnType::Render() const {
  std::string out = name;
  for (const std::string& m : modifiers) {
    out.push_back(' ');
    out.append(common::ToUpper(m));
  }
  if (!params.empty()) out.append("(" + params + ")");
  return out;
}

}  // namespace preview
