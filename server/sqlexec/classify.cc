/*
 * Classifies SQL text by its leading keyword and checks that a batch is either one query or
 * statements of a single kind. BeginsWithAny does the keyword test shared by IsQuery, IsShowQuery
 * and IsDML. GetSQLStatementType tries the query words before the DML words, and
 * ParseSQLStatements applies it to each piece that SplitSQLStatements returns. GetPaginatedSQL
 * appends LIMIT/OFFSET so that a large query runs as one page.
 */
#include "sqlexec/classify.h"

#include <vector>

#include "common/strings.h"
#include "sqlexec/split.h"

namespace sqlexec {
namespace {

// True when the trimmed text begins with one of the words, ignoring ASCII case.
bool BeginsWithAny(std::string_view sql, std::initializer_list<std::string_view> words) {
  // Only the candidate text is upper-cased, so each word must be given in upper case; there is no
  // word boundary, so "selection" matches SELECT.
  const std::string_view t = common::TrimSpace(sql);
  for (std::string_view w : words) {
    if (t.size() < w.size()) continue;
    bool same = true;
    for (size_t i = 0; i < w.size() && same; ++i) {
      char c = t[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      same = c == w[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

std::string_view StatementTypeName(SQLStatementType type) {
  switch (type) {
    case SQLStatementType::kQuery:
      return "query";
    case SQLStatementType::kDML:
      return "dml";
    case SQLStatementType::kOther:
      return "other";
  }
  return "other";
}

// WITH counts as a query whatever statement follows the common table expressions.
bool IsQuery(std::string_view sql) { return BeginsWithAny(sql, {"SELECT", "SHOW", "WITH"}); }
bool IsShowQuery(std::string_view sql) { return BeginsWithAny(sql, {"SHOW"}); }
bool IsDML(std::string_view sql) { return BeginsWithAny(sql, {"INSERT", "UPDATE", "DELETE"}); }

SQLStatementType GetSQLStatementType(std::string_view sql) {
  if (IsQuery(sql)) return SQLStatementType::kQuery;
  if (IsDML(sql)) return SQLStatementType::kDML;
  return SQLStatementType::kOther;
}

common::Result<SQLStatementType> ParseSQLStatements(std::string_view text) {
  const std::vector<std::string> statements = SplitSQLStatements(text);
  if (statements.empty()) return common::Status::Error("no valid SQL statements found");
  const SQLStatementType first = GetSQLStatementType(statements[0]);
  // A query must stand alone: "SELECT 1; SELECT 2" fails here, while a lone query returns without
  // checking anything further.
  if (first == SQLStatementType::kQuery) {
    if (statements.size() > 1) {
      return common::Status::Error("query statements must be executed one at a time");
    }
    return first;
  }
  // Every later statement must match the first: "INSERT …; UPDATE …" gives dml, while "INSERT …;
  // SELECT …" fails with expected 'dml', got 'query'.
  for (size_t i = 1; i < statements.size(); ++i) {
    const SQLStatementType t = GetSQLStatementType(statements[i]);
    if (t != first) {
      return common::Status::Error("mixed statement types are not allowed; expected '" +
                                   std::string(StatementTypeName(first)) + "', got '" +
                                   std::string(StatementTypeName(t)) + "'");
    }
  }
  return first;
}

std::string GetPaginatedSQL(std::string_view sql, common::DbKind kind, int64_t page,
                            int64_t page_size) {
  switch (kind) {
    case common::DbKind::kMySQL:
    case common::DbKind::kPostgreSQL:
    case common::DbKind::kSQLite:
      // Example: page 3 with page_size 50 gives " LIMIT 50 OFFSET 100"; page 1 always gives OFFSET
      // 0.
      return std::string(sql) + " LIMIT " + std::to_string(page_size) + " OFFSET " +
             std::to_string((page - 1) * page_size);
  }
  // Reached only for a kind not listed above; the text comes back without paging.
  return std::string(sql);
}

}  // namespace sqlexec
