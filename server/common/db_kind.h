// The kind of database a request is about. A request names it by its dbType text; that text is
// read once, at the edge of the request, and everything below works with the enum and its traits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

enum class DbKind { kMySQL, kPostgreSQL, kSQLite };

struct DbKindTraits {
  DbKind kind;
  std::string_view request_name;  // the dbType text: "mysql", "postgresql", "sqlite3"
  std::string_view driver;  // the driver a handle is opened under: "mysql", "postgres", "sqlite"
  bool networked;           // has a host and port (and so can go through an SSH tunnel)
  std::string_view version_sql;  // the query whose first cell is the server's version; empty: none
  char identifier_quote;         // '`' for MySQL, '"' otherwise
  int default_port;              // 0 for SQLite
};

const DbKindTraits& Traits(DbKind kind);

// The kind whose request name is exactly `text` (no trimming, no case folding).
std::optional<DbKind> ParseDbKind(std::string_view text);

// `name` between the kind's identifier quotes, an embedded quote character doubled.
std::string QuoteIdentifier(DbKind kind, std::string_view name);

}  // namespace common
