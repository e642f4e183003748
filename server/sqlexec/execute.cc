/*
 * Runs user SQL on a db::Handle and packs the results into plain outcome structs. RunCountedQuery
 * counts first through CountSQL and caps the run with GetPaginatedSQL when the count exceeds
 * kMaxResultRows. It then streams rows into JSON objects via ConvertDatabaseValue. RunStatements
 * executes a split batch statement by statement and sums the affected rows.
 */
#include "sqlexec/execute.h"

#include "common/strings.h"
#include "sqlexec/classify.h"
#include "sqlexec/convert.h"
#include "sqlexec/split.h"

namespace sqlexec {
namespace {

nlohmann::json OptionalInt(const std::optional<int64_t>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json ColumnTypeJson(const db::Column& c) {
  // Precision and scale are sent only as a pair, so a column reporting just one of them gets null
  // for both. Unknown nullability is reported as true.
  const bool decimal = c.precision.has_value() && c.scale.has_value();
  return {{"name", c.name},
          {"type", c.type},
          {"nullable", c.nullable.value_or(true)},
          {"length", OptionalInt(c.length)},
          {"precision", decimal ? OptionalInt(c.precision) : nullptr},
          {"scale", decimal ? OptionalInt(c.scale) : nullptr}};
}

}  // namespace

std::string CountSQL(std::string_view sql) {
  return "SELECT COUNT(*) FROM (" + std::string(sql) + ") as t";
}

std::variant<QueryOutcome, QueryFailure> RunCountedQuery(
    db::Handle& handle, common::DbKind kind, std::string_view sql, const db::CancelToken* cancel,
    const std::function<void(const std::string&)>& on_count_sql) {
  const bool show = IsShowQuery(sql);
  int64_t count = 0;
  std::string run(sql);
  if (!show) {
    const std::string count_sql = CountSQL(sql);
    if (on_count_sql) on_count_sql(count_sql);
    auto counted = handle.Query(count_sql, {}, cancel);
    if (!counted.ok()) return QueryFailure{"error", counted.status().message(), count_sql};
    // A count query that answers no row, or a row without cells, fails at the count stage.
    if (counted->rows.empty() || counted->rows[0].empty()) {
      return QueryFailure{"error", "sql: no rows in result set", count_sql};
    }
    auto n = db::ScanInt(counted->rows[0][0]);
    if (!n.ok()) return QueryFailure{"error", n.status().message(), count_sql};
    count = *n;
    // Example: a count of 4500 runs the text with LIMIT 3000 OFFSET 0 and still reports total
    // 4500; a count of exactly 3000 runs it unpaged.
    if (count > kMaxResultRows) run = GetPaginatedSQL(sql, kind, 1, kMaxResultRows);
  }

  QueryOutcome out;
  std::vector<std::string> types;
  std::vector<std::string> names;
  bool columns_seen = false;
  db::RowHandler handler;
  handler.columns = [&](const std::vector<db::Column>& columns) {
    columns_seen = true;
    for (const db::Column& c : columns) {
      out.columns.push_back(c.name);
      out.column_types.push_back(ColumnTypeJson(c));
      names.push_back(c.name);
      types.push_back(c.type);
    }
    return common::Status::Ok();
  };
  handler.row = [&](db::Row&& row) {
    nlohmann::json obj = nlohmann::json::object();
    for (size_t i = 0; i < row.size() && i < names.size(); ++i) {
      // Cells are keyed by column name, so a later column with the same name replaces the earlier
      // cell in the object. Cells beyond the known columns are ignored.
      obj[names[i]] = ConvertDatabaseValue(row[i], types[i]);
    }
    out.rows.push_back(std::move(obj));
    return common::Status::Ok();
  };
  common::Status s = handle.QueryEach(run, {}, handler, cancel);
  if (!s.ok()) {
    // Once the columns arrived the failure happened while reading rows: the answer must not
    // pass a partial result off as the whole one.
    return QueryFailure{columns_seen ? "scan error" : "query error", s.message(), ""};
  }
  // SHOW has no count query, so its total is the number of rows actually read.
  out.total = show ? static_cast<int64_t>(out.rows.size()) : count;
  return out;
}

BatchOutcome RunStatements(db::Handle& handle, std::string_view text,
                           const db::CancelToken* cancel) {
  BatchOutcome out;
  for (const std::string& stmt : SplitSQLStatements(text)) {
    const std::string_view trimmed = common::TrimSpace(stmt);
    // Pieces that are only white space are skipped and never sent to the server.
    if (trimmed.empty()) continue;
    auto r = handle.Exec(trimmed, {}, cancel);
    if (!r.ok()) {
      out.failed_statement = std::string(trimmed);
      out.error = r.status().message();
      return out;
    }
    out.rows_affected += r->rows_affected;
  }
  return out;
}

std::string AffectedRowsMessage(int64_t rows) {
  return "操作影响了" + std::to_string(rows) + "行数据";
}

}  // namespace sqlexec
