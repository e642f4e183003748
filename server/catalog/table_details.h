// One table's details as the structure viewer and the table designer read them: columns,
// indexes, foreign keys, primary-key columns and comment, and the maintenance statements of one
// index.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalog/records.h"
#include "common/db_kind.h"
#include "common/status.h"
#include "db/handle.h"

namespace catalog {

// A column as the table-structure answer lists it: the type split into its base name and
// modifiers with the kind's table of designer types (a type the designer does not offer is
// listed all the same), flags as 1/0, column_modifiers only when there are some.
nlohmann::json ColumnInfoJson(common::DbKind kind, const Column& column);

// The table-indexes entries: every index but the primary key, classed as "UNIQUE",
// "NormalIndex", "PRIMARY" (MySQL: a name beginning with PRIMARY; PostgreSQL: with pk_) or, on
// MySQL, "FULLTEXT" (which wins).
nlohmann::json IndexEntriesJson(common::DbKind kind, const std::vector<Index>& indexes);

// The table-foreign-keys entries; reference_schema only when it is not empty.
nlohmann::json ForeignKeyInfoJson(const std::vector<ForeignKey>& keys);

// The primary-key columns of a table. MySQL: every key column in key order (database, table);
// PostgreSQL: every key column in table order, the table found on the connection's search path;
// SQLite: the column in the first key position only.
common::Result<std::vector<std::string>> GetPrimaryKeyColumns(db::Handle& db, common::DbKind kind,
                                                              const std::string& database,
                                                              const std::string& table);

// The table's comment: MySQL by database and table; PostgreSQL by table in the connection's
// current schema (no comment reads as the empty text). A table that is not found fails with
// "sql: no rows in result set". SQLite fails with "不支持的数据库类型".
common::Result<std::string> GetTableComment(db::Handle& db, common::DbKind kind,
                                            const std::string& database, const std::string& table);

// The statement of an index operation ("enable", "disable", "rebuild"; exact, lower case) with
// every name written as a quoted identifier. Fails with "不支持的数据库类型" for SQLite and
// "不支持的操作类型" for another operation.
common::Result<std::string> IndexOperationSQL(common::DbKind kind, const std::string& operation,
                                              const std::string& table,
                                              const std::string& index_name);

}  // namespace catalog
