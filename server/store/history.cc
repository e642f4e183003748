/*
 * Keeps the query history in the local database. RecordQuery writes each execution on a background
 * thread, then trims the table to the saved age and count limits. Tickets make writes land in the
 * order RecordQuery was called, and HistoryLock serialises each write and its trim with page reads
 * and clearing. Background threads are counted so WaitForHistoryTasks can block until all have
 * ended. SetHistoryClock replaces the time source for stamps and age cutoffs.
 */
#include "store/history.h"

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/strings.h"
#include "common/time_fmt.h"
#include "store/local_db.h"

namespace store {
namespace {

// Serialises the background write with its trim, the page read and the clear.
std::mutex& HistoryLock() {
  static std::mutex mu;
  return mu;
}

// Background writes take a ticket when they are started and write in ticket order, so the
// records of one session land in the order its executions finished.
struct WriteOrder {
  std::mutex mu;
  std::condition_variable turn;
  uint64_t next = 0;     // the ticket the next write gets
  uint64_t serving = 0;  // the ticket whose turn it is
};
WriteOrder& Order() {
  static WriteOrder o;
  return o;
}

// Background tasks still running, so that shutdown and tests can wait for them.
struct PendingTasks {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
};
PendingTasks& Pending() {
  static PendingTasks p;
  return p;
}

using ClockFn = std::function<std::chrono::system_clock::time_point()>;
// Guards the clock slot; Now reads it under this lock so that a replacement from SetHistoryClock
// cannot overlap a read.
std::mutex clock_mu;
ClockFn& ClockSlot() {
  static ClockFn clock;
  return clock;
}

std::chrono::system_clock::time_point Now() {
  std::lock_guard<std::mutex> lock(clock_mu);
  const ClockFn& clock = ClockSlot();
  // An empty slot means the system clock.
  return clock ? clock() : std::chrono::system_clock::now();
}

// Runs fn on a detached thread of its own, counted in Pending().
void StartTask(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(Pending().mu);
    ++Pending().running;
  }
  // The count is raised before the thread exists, so a waiter checking right after StartTask
  // returns already sees this task. The last task to finish wakes every waiter.
  std::thread([fn = std::move(fn)] {
    fn();
    std::lock_guard<std::mutex> lock(Pending().mu);
    if (--Pending().running == 0) Pending().idle.notify_all();
  }).detach();
}

// The local time max_days calendar days before now, in RFC 3339 form.
std::string DaysAgo(int64_t days) {
  const std::time_t now = std::chrono::system_clock::to_time_t(Now());
  std::tm tm{};
  localtime_r(&now, &tm);
  // mktime normalises the reduced day of month; for example, 10 days before the 3rd lands in the
  // previous month. tm_isdst -1 lets it choose daylight saving for the new date. Days are capped
  // at a million so the int cast cannot overflow.
  tm.tm_mday -= static_cast<int>(std::min<int64_t>(days, 1'000'000));
  tm.tm_isdst = -1;
  const std::time_t then = std::mktime(&tm);
  return common::Rfc3339Local(std::chrono::system_clock::from_time_t(then));
}

void TruncateOpen(LocalDb& db, const QueryHistoryConfig& config) {
  // Only positive limits trim. Records older than the cutoff go first, then all but the newest
  // max_records by ts and id. The cutoff uses the same RFC 3339 text form as the stored ts it is
  // compared with. The results of both deletes are ignored.
  if (config.max_days > 0) {
    (void)db.Exec("DELETE FROM query_history WHERE ts < ?", {DaysAgo(config.max_days)});
  }
  if (config.max_records > 0) {
    (void)db.Exec(
        "DELETE FROM query_history\n"
        "WHERE id NOT IN (\n"
        "SELECT id FROM query_history ORDER BY ts DESC, id DESC LIMIT ?\n"
        ")",
        {config.max_records});
  }
}

// A NULL cell, or text that is not a 64-bit integer, reads as 0.
int64_t ToInt(const std::optional<std::string>& cell) {
  int64_t v = 0;
  if (cell && common::ParseInt64(*cell, &v)) return v;
  return 0;
}

}  // namespace

std::string FormatQueryType(std::string_view sql) {
  // Only the leading keyword after trimming and upper-casing decides, so "with ..." is query,
  // while "EXPLAIN SELECT" and a statement opening with a comment are other.
  const std::string upper = common::ToUpper(common::TrimSpace(sql));
  auto starts = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      if (common::StartsWith(upper, w)) return true;
    }
    return false;
  };
  if (starts({"SELECT", "SHOW", "WITH"})) return "query";
  if (starts({"INSERT", "UPDATE", "DELETE"})) return "dml";
  if (starts({"CREATE", "ALTER", "DROP", "TRUNCATE"})) return "ddl";
  return "other";
}

void RecordQuery(common::DbKind kind, std::string database, std::string sql, std::string type,
                 int64_t rows, int64_t duration_ms, std::string error) {
  // The ticket is taken on the caller's thread, so write order follows call order even if the
  // threads start out of order.
  std::string db_type(common::Traits(kind).request_name);
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(Order().mu);
    ticket = Order().next++;
  }
  StartTask([=] {
    {
      std::unique_lock<std::mutex> wait(Order().mu);
      // Each task waits until every earlier ticket has written or given up.
      Order().turn.wait(wait, [&] { return Order().serving == ticket; });
    }
    // Whatever way the write ends, the next ticket's turn comes.
    struct NextTurn {
      ~NextTurn() {
        std::lock_guard<std::mutex> lock(Order().mu);
        ++Order().serving;
        Order().turn.notify_all();
      }
    } next_turn;
    // The history lock is taken only after the turn comes, so no task holds it while blocked on
    // order. The timestamp is taken at write time, under this lock.
    std::lock_guard<std::mutex> lock(HistoryLock());
    const std::string ts = common::Rfc3339Local(Now());
    auto db = OpenLocalStore();
    if (!db.ok()) return;
    auto inserted = db->Exec(
        "INSERT INTO query_history(ts, db_type, database_name, sql_text, query_type, "
        "rows_affected, duration_ms, error)\n"
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
        {ts, db_type, database, sql, type, rows, duration_ms, error});
    // Trims only after a successful insert, using the limits saved at that moment.
    if (inserted.ok()) TruncateOpen(*db, LoadHistoryConfig());
  });
}

QueryHistoryConfig LoadHistoryConfig() {
  auto text = LoadSetting(kHistoryConfigKey);
  // A missing setting, unreadable JSON, a non-object or a non-integer field each give the whole
  // default config; absent or null fields keep the struct's own values.
  if (!text.ok()) return kDefaultHistoryConfig;
  auto json = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return kDefaultHistoryConfig;
  QueryHistoryConfig config;
  auto read = [&](const char* key, int64_t* out) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    if (!it->is_number_integer()) return false;
    *out = it->get<int64_t>();
    return true;
  };
  if (!read("max_records", &config.max_records) || !read("max_days", &config.max_days)) {
    return kDefaultHistoryConfig;
  }
  return config;
}

common::Status SaveHistoryConfig(const QueryHistoryConfig& config) {
  nlohmann::ordered_json json;
  json["max_records"] = config.max_records;
  json["max_days"] = config.max_days;
  common::Status s = SaveSetting(kHistoryConfigKey, json.dump());
  if (!s.ok()) return s;
  // The new limits are applied at once on a background task. The save has already succeeded, so
  // the trim's outcome cannot change the reply.
  StartTask([config] { TruncateHistory(config); });
  return common::Status::Ok();
}

common::Result<HistoryPage> GetQueryHistory(int64_t offset, int64_t limit) {
  std::lock_guard<std::mutex> lock(HistoryLock());
  auto db = OpenLocalStore();
  if (!db.ok()) return db.status();
  auto count = db->Query("SELECT COUNT(*) FROM query_history");
  if (!count.ok()) return count.status();
  HistoryPage page;
  // total is the count for the whole table, not for this page; it stays at its initial value if
  // the count query returns no row.
  if (!count->empty()) page.total = ToInt((*count)[0][0]);
  auto rows = db->Query(
      "SELECT ts, db_type, database_name, sql_text, query_type, rows_affected, duration_ms, "
      "error\n"
      "FROM query_history\n"
      "ORDER BY ts DESC, id DESC\n"
      "LIMIT ? OFFSET ?",
      {limit, offset});
  if (!rows.ok()) return rows.status();
  page.entries.reserve(rows->size());
  // Cells follow the SELECT's column order. NULL text becomes empty, and NULL or unreadable
  // numbers become 0.
  for (const TextRow& r : *rows) {
    QueryHistoryEntry e;
    e.ts = r[0].value_or("");
    e.db_type = r[1].value_or("");
    e.database = r[2].value_or("");
    e.sql = r[3].value_or("");
    e.type = r[4].value_or("");
    e.rows_affected = ToInt(r[5]);
    e.duration_ms = ToInt(r[6]);
    e.error = r[7].value_or("");
    page.entries.push_back(std::move(e));
  }
  return page;
}

common::Status ClearHistory() {
  std::lock_guard<std::mutex> lock(HistoryLock());
  auto db = OpenLocalStore();
  if (!db.ok()) return db.status();
  auto r = db->Exec("DELETE FROM query_history");
  return r.ok() ? common::Status::Ok() : r.status();
}

void TruncateHistory(const QueryHistoryConfig& config) {
  auto db = OpenLocalStore();
  if (!db.ok()) return;
  TruncateOpen(*db, config);
}

void WaitForHistoryTasks() {
  std::unique_lock<std::mutex> lock(Pending().mu);
  // Returns at once when nothing is running; tasks started during the wait lengthen it.
  Pending().idle.wait(lock, [] { return Pending().running == 0; });
}

// Passing an empty function restores the system clock.
void SetHistoryClock(std::function<std::chrono::system_clock::time_point()> clock) {
  std::lock_guard<std::mutex> lock(clock_mu);
  ClockSlot() = std::move(clock);
}

}  // namespace store
