/*
 * Opens the local SQLite file, applies the schema, and runs parameterised statements on one
 * connection, with a key-value settings table on top. OpenLocalStore ensures the data directory
 * and calls OpenLocalDbAt, which runs each schema statement through Exec. Exec and Query both go
 * through Prepare, which binds SqlParam values by position. The settings helpers open their own
 * connection on each call, and it closes when the LocalDb leaves scope.
 */
#include "store/local_db.h"

#include "common/time_fmt.h"
#include "store/data_dir.h"

namespace store {
namespace {

// IF NOT EXISTS makes it harmless to rerun these on every open, but an existing table is never
// altered. AUTOINCREMENT keeps SQLite from reusing ids of deleted history rows.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS connection_profiles (nickname TEXT PRIMARY KEY, "
    "encrypted_data TEXT NOT NULL, updated_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS query_history (id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "ts TEXT NOT NULL, db_type TEXT NOT NULL, database_name TEXT NOT NULL, "
    "sql_text TEXT NOT NULL, query_type TEXT NOT NULL, "
    "rows_affected INTEGER NOT NULL DEFAULT 0, duration_ms INTEGER NOT NULL DEFAULT 0, "
    "error TEXT NOT NULL DEFAULT '')",
    "CREATE INDEX IF NOT EXISTS idx_query_history_ts ON query_history(ts)",
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL, "
    "updated_at TEXT NOT NULL)",
};

using Stmt = std::unique_ptr<sqlite3_stmt, common::Free<sqlite3_finalize>>;

common::Status SqliteError(sqlite3* db) { return common::Status::Error(sqlite3_errmsg(db)); }

common::Result<Stmt> Prepare(sqlite3* db, const std::string& sql,
                             const std::vector<SqlParam>& params) {
  sqlite3_stmt* raw = nullptr;
  // The statement is wrapped before the result is checked, so any handle SQLite returned is
  // finalized on the error path too.
  int prepared = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
  Stmt stmt(raw);
  if (prepared != SQLITE_OK) return SqliteError(db);
  // SQLite placeholders are numbered from 1, hence i + 1. Passing more parameters than
  // placeholders makes the bind fail, and that failure is returned.
  for (size_t i = 0; i < params.size(); ++i) {
    int idx = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(params[i])) {
      rc = sqlite3_bind_null(raw, idx);
    } else if (auto* n = std::get_if<int64_t>(&params[i])) {
      rc = sqlite3_bind_int64(raw, idx, *n);
    } else {
      const std::string& s = std::get<std::string>(params[i]);
      // SQLITE_TRANSIENT makes SQLite copy the text, so the parameter vector need not outlive the
      // statement.
      rc = sqlite3_bind_text(raw, idx, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return SqliteError(db);
  }
  return stmt;
}

}  // namespace

common::Result<int64_t> LocalDb::Exec(const std::string& sql, const std::vector<SqlParam>& params) {
  auto stmt = Prepare(db_.get(), sql, params);
  if (!stmt.ok()) return stmt.status();
  int rc;
  // Any rows a statement yields are stepped past and discarded, because only completion matters
  // here.
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return SqliteError(db_.get());
  // The count refers to the most recent INSERT, UPDATE or DELETE on this connection.
  return static_cast<int64_t>(sqlite3_changes(db_.get()));
}

common::Result<std::vector<TextRow>> LocalDb::Query(const std::string& sql,
                                                    const std::vector<SqlParam>& params) {
  auto stmt = Prepare(db_.get(), sql, params);
  if (!stmt.ok()) return stmt.status();
  std::vector<TextRow> rows;
  int rc;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
    int n = sqlite3_column_count(stmt->get());
    TextRow row;
    row.reserve(n);
    for (int c = 0; c < n; ++c) {
      // NULL is tested first so that it becomes nullopt rather than an empty string.
      if (sqlite3_column_type(stmt->get(), c) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        // Non-text cells are converted by SQLite, for example integer 42 becomes "42". The byte
        // count is read after the text so that it matches the converted form.
        const auto* text = sqlite3_column_text(stmt->get(), c);
        int len = sqlite3_column_bytes(stmt->get(), c);
        row.emplace_back(std::string(reinterpret_cast<const char*>(text), len));
      }
    }
    rows.push_back(std::move(row));
  }
  // An error partway through discards the rows already read.
  if (rc != SQLITE_DONE) return SqliteError(db_.get());
  return rows;
}

common::Result<LocalDb> OpenLocalDbAt(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  LocalDb db{LocalDb::Ptr(raw)};  // owned even when the open failed
  if (rc != SQLITE_OK) {
    // A handle comes back only if SQLite could allocate one; without it, only the result code can
    // be described.
    return common::Status::Error(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  // Order matters, because the history table must exist before its index.
  for (const char* stmt : kSchema) {
    auto r = db.Exec(stmt);
    if (!r.ok()) return r.status();
  }
  return db;
}

common::Result<LocalDb> OpenLocalStore() {
  auto dir = EnsureDataDir();
  if (!dir.ok()) return dir.status();
  auto path = DataFilePath(kLocalDbFileName);
  if (!path.ok()) return path.status();
  return OpenLocalDbAt(*path);
}

common::Status SaveSetting(const std::string& key, const std::string& value) {
  auto db = OpenLocalStore();
  if (!db.ok()) return db.status();
  // The key is the primary key, so a second save of the same key replaces its value and time
  // instead of adding a row.
  auto r = db->Exec(
      "INSERT INTO settings(key, value, updated_at) VALUES(?, ?, ?)\n"
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value, updated_at=excluded.updated_at",
      {key, value, common::NowRfc3339()});
  return r.ok() ? common::Status::Ok() : r.status();
}

common::Result<std::string> LoadSetting(const std::string& key) {
  auto db = OpenLocalStore();
  if (!db.ok()) return db.status();
  auto rows = db->Query("SELECT value FROM settings WHERE key = ?", {key});
  if (!rows.ok()) return rows.status();
  // A missing key is an error, which keeps it distinct from a stored empty value.
  if (rows->empty()) return common::Status::Error("sql: no rows in result set");
  return (*rows)[0][0].value_or("");
}

}  // namespace store
