// Running user SQL on a handle: the counted and capped query, and a batch of statements run one
// after another. No HTTP here; the handlers turn the outcomes into answers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/db_kind.h"
#include "db/handle.h"

namespace sqlexec {

// A counted query answers at most this many rows.
inline constexpr int64_t kMaxResultRows = 3000;

struct QueryOutcome {
  nlohmann::json columns = nlohmann::json::array();       // names in result order
  nlohmann::json column_types = nlohmann::json::array();  // {name, type, nullable, length, …}
  nlohmann::json rows = nlohmann::json::array();          // {column name: converted cell}
  int64_t total = 0;  // the count of the whole result; for SHOW the rows read
};

// A failed query names its stage: "error" (the count query, then count_sql is set),
// "query error", "columns error", "columnTypes error" or "scan error".
struct QueryFailure {
  std::string key;
  std::string message;
  std::string count_sql;
};

// "SELECT COUNT(*) FROM (<sql>) as t".
std::string CountSQL(std::string_view sql);

// Runs one query the way the workspace shows it: unless it is a SHOW statement, counts its rows
// first and, when there are more than kMaxResultRows, runs it with GetPaginatedSQL for the first
// page of that size. Every cell goes through ConvertDatabaseValue. `on_count_sql` is called with
// the count query before it runs (the handler prints it).
std::variant<QueryOutcome, QueryFailure> RunCountedQuery(
    db::Handle& handle, common::DbKind kind, std::string_view sql, const db::CancelToken* cancel,
    const std::function<void(const std::string&)>& on_count_sql = nullptr);

struct BatchOutcome {
  int64_t rows_affected = 0;  // summed over the statements that ran
  // Set when a statement failed; the ones before it stay executed.
  std::optional<std::string> failed_statement;
  std::string error;
};

// Splits text and executes each non-blank statement in order, one call each, no transaction;
// stops at the first failure.
BatchOutcome RunStatements(db::Handle& handle, std::string_view text,
                           const db::CancelToken* cancel);

// "操作影响了<n>行数据".
std::string AffectedRowsMessage(int64_t rows);

}  // namespace sqlexec
