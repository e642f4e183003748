/*
 * Holds the fixed traits table of the three kinds and the lookups over it. Traits maps an enum
 * value to its row through a switch, ParseDbKind scans the rows by request name, and
 * QuoteIdentifier uses the row's quote character.
 */
#include "common/db_kind.h"

namespace common {
namespace {

// The row order must match the indices used in Traits; reordering the rows means updating the
// switch as well.
constexpr DbKindTraits kTraits[] = {
    {DbKind::kMySQL, "mysql", "mysql", true, "SELECT VERSION()", '`', 3306},
    {DbKind::kPostgreSQL, "postgresql", "postgres", true, "SHOW server_version", '"', 5432},
    {DbKind::kSQLite, "sqlite3", "sqlite", false, "", '"', 0},
};

}  // namespace

const DbKindTraits& Traits(DbKind kind) {
  switch (kind) {
    case DbKind::kMySQL:
      return kTraits[0];
    case DbKind::kPostgreSQL:
      return kTraits[1];
    case DbKind::kSQLite:
      return kTraits[2];
  }
  return kTraits[0];  // not reached: every enumerator is handled above
}

std::optional<DbKind> ParseDbKind(std::string_view text) {
  for (const DbKindTraits& t : kTraits) {
    // Exact byte comparison; the first matching row wins.
    if (t.request_name == text) return t.kind;
  }
  return std::nullopt;
}

std::string QuoteIdentifier(DbKind kind, std::string_view name) {
  const char quote = Traits(kind).identifier_quote;
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(quote);
  for (char c : name) {
    // An embedded quote is doubled, so for MySQL a`b becomes `a``b`.
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace common
