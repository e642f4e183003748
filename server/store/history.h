// The query history: a local record of the SQL run through /api/execute-sql, written in the
// background and trimmed by a retention setting (newest N records, records younger than D days).
//
// One process-wide lock serialises a background write (insert plus trim), a page read and a
// clear; the trim started by saving the setting runs without it. Each operation opens the local
// database for itself and closes it again.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db_kind.h"
#include "common/status.h"

namespace store {

struct QueryHistoryEntry {
  std::string ts;  // local RFC 3339 time of the write, to the second
  std::string db_type;
  std::string database;
  std::string sql;
  std::string type;  // "query", "dml", "ddl" or "other"
  int64_t rows_affected = 0;
  int64_t duration_ms = 0;
  std::string error;  // empty on success
};

// The retention setting; 0 means no limit.
struct QueryHistoryConfig {
  int64_t max_records = 0;
  int64_t max_days = 0;
};

inline constexpr char kHistoryConfigKey[] = "query_history_config";
// In force when no readable setting is stored.
inline constexpr QueryHistoryConfig kDefaultHistoryConfig{10000, 0};

// The recorded type of a statement text: by its upper-cased, trimmed beginning (a plain prefix,
// no word boundary) "query" for SELECT/SHOW/WITH, "dml" for INSERT/UPDATE/DELETE, "ddl" for
// CREATE/ALTER/DROP/TRUNCATE, else "other".
std::string FormatQueryType(std::string_view sql);

// Starts the background write of one record and returns at once; failures are dropped silently.
void RecordQuery(common::DbKind kind, std::string database, std::string sql, std::string type,
                 int64_t rows, int64_t duration_ms, std::string error);

// The setting in force: the stored one, or kDefaultHistoryConfig when none can be read. A stored
// JSON text that lacks a key leaves that limit at 0.
QueryHistoryConfig LoadHistoryConfig();
// Stores the setting as {"max_records":…,"max_days":…}, then starts a background trim with it.
common::Status SaveHistoryConfig(const QueryHistoryConfig& config);

struct HistoryPage {
  std::vector<QueryHistoryEntry> entries;  // newest first; equal times by descending id
  int64_t total = 0;                       // all records
};
common::Result<HistoryPage> GetQueryHistory(int64_t offset, int64_t limit);

// Deletes every record (row numbering goes on).
common::Status ClearHistory();

// Applies both limits: deletes records older than max_days calendar days, then all but the
// newest max_records. Errors are ignored. Does not take the history lock.
void TruncateHistory(const QueryHistoryConfig& config);

// Blocks until every background write and trim started so far has ended. Used at shutdown and
// by tests that read what they recorded.
void WaitForHistoryTasks();

// The clock the history reads for time stamps and the age limit; tests move it. Passing an empty
// function restores the system clock.
void SetHistoryClock(std::function<std::chrono::system_clock::time_point()> clock);

}  // namespace store
