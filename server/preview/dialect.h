// The per-request generator and what every preview shares: identifier quoting, table
// references, the table-name check and the joining of statement lists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/db_kind.h"
#include "common/status.h"

namespace preview {

// One per request: the dialect the previews are written in, MySQL or PostgreSQL.
struct Generator {
  common::DbKind kind = common::DbKind::kMySQL;

  bool IsMySQL() const { return kind == common::DbKind::kMySQL; }
  bool IsPostgres() const { return kind == common::DbKind::kPostgreSQL; }
};

// Accepts "mysql" and "postgresql" in any case, with surrounding white space. Anything
// else fails with "不支持的数据库类型: <kind as received>".
common::Result<Generator> NewGenerator(std::string_view db_type);

// MySQL: `name` with backticks doubled; otherwise "name" with double quotes doubled. The
// name is used as received, so a dotted name stays one identifier.
std::string QuoteIdentifier(const Generator& g, std::string_view name);

// MySQL: the quoted table alone. PostgreSQL: "schema"."table", where a blank schema is
// "public".
std::string QualifiedTable(const Generator& g, std::string_view schema, std::string_view table);

// Fails with "table 参数不能为空" when the table name is blank.
common::Status ValidateTableName(std::string_view table);

// 'text' with every apostrophe doubled. MySQL also reads a backslash as an escape inside
// quotes, so for MySQL every backslash is doubled too; otherwise a value ending in a
// backslash would swallow the closing quote and let the rest of the value run as SQL.
std::string QuoteText(const Generator& g, std::string_view text);

// Statements joined with ";\n" and closed with one ";"; no statements give "".
std::string JoinStatements(const std::vector<std::string>& statements);

}  // namespace preview
