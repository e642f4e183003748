// Statement types and the check that a text is one query or a batch of one kind of statement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/db_kind.h"
#include "common/status.h"

namespace sqlexec {

// By the first letters of the trimmed, upper-cased text, with no word boundary: "query" for
// SELECT/SHOW/WITH, "dml" for INSERT/UPDATE/DELETE, "other" for everything else.
enum class SQLStatementType { kQuery, kDML, kOther };

// "query", "dml" or "other".
std::string_view StatementTypeName(SQLStatementType type);

bool IsQuery(std::string_view sql);
bool IsShowQuery(std::string_view sql);
bool IsDML(std::string_view sql);
SQLStatementType GetSQLStatementType(std::string_view sql);

// The type of a whole text: one query, or statements that are all "dml" or all "other".
// Failures: "no valid SQL statements found", "query statements must be executed one at a time",
// "mixed statement types are not allowed; expected '<first>', got '<other>'".
common::Result<SQLStatementType> ParseSQLStatements(std::string_view text);

// "<sql> LIMIT <page_size> OFFSET <(page-1)*page_size>" for every kind the program serves.
std::string GetPaginatedSQL(std::string_view sql, common::DbKind kind, int64_t page,
                            int64_t page_size);

}  // namespace sqlexec
