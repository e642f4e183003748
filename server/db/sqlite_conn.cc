// SQLite sessions. The DSN is the database file's path (or a "file:" URI); the file is created
// when missing. No busy timeout is set: a write that finds the file locked fails at once with
// SQLite's "database is locked". Cells come by storage class; the column type is the declared type.
#include <sqlite3.h>

#include <cstdio>
#include <limits>

#include "common/strings.h"
#include "db/driver.h"

namespace db::internal {
namespace {

using common::Result;
using common::Status;

using DbPtr = std::unique_ptr<sqlite3, Free<sqlite3_close_v2>>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, Free<sqlite3_finalize>>;

// Converts column i of the current row by the storage class of that cell, not the declared type,
// so one column can give integers in one row and text in another; NULL and any other class give a
// NULL Value.
Value Cell(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return Value(std::string(p ? p : "", sqlite3_column_bytes(st, i)));
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
      return Value::Bytes(std::string(p ? p : "", sqlite3_column_bytes(st, i)));
    }
    default:
      return Value();
  }
}

// One session over an owned handle, which is closed when the connection is destroyed; liveness is
// not tracked, so Alive is always true, broken always false and SessionId 0.
class SqliteConn final : public DriverConn {
 public:
  explicit SqliteConn(DbPtr db) : db_(std::move(db)) {}

  Status Ping() override {
    Result<ExecResult> r = Exec("SELECT 1", {});
    return r.ok() ? Status::Ok() : r.status();
  }

  Status Query(std::string_view sql, const Params& params, const RowHandler& handler) override {
    bool delivered = false;
    Status st = Run(sql, params, [&](sqlite3_stmt* stmt) -> Status {
      // Only the first statement in sql that returns columns reaches the handler; all the others
      // are stepped to the end and their rows dropped.
      if (delivered || sqlite3_column_count(stmt) == 0) return Drain(stmt);
      delivered = true;
      return Deliver(stmt, handler);
    });
    return st;
  }

  Result<ExecResult> Exec(std::string_view sql, const Params& params) override {
    // The change count is the difference in the handle's running total, so every statement in sql
    // counts: two single-row INSERTs give 2.
    sqlite3_int64 before = sqlite3_total_changes64(db_.get());
    Status st = Run(sql, params, [&](sqlite3_stmt* stmt) { return Drain(stmt); });
    if (!st.ok()) return st;
    ExecResult out;
    out.rows_affected = sqlite3_total_changes64(db_.get()) - before;
    // The rowid of the handle's latest successful INSERT, which can come from an earlier call when
    // sql inserted nothing.
    out.last_insert_id = sqlite3_last_insert_rowid(db_.get());
    return out;
  }

  // Captures the raw handle; calling the function makes the statement running on that handle stop
  // with an interrupt error.
  std::function<void()> Interrupter() override {
    return [db = db_.get()] { sqlite3_interrupt(db); };
  }
  bool Alive() override { return true; }
  bool broken() const override { return false; }
  bool InTransaction() override { return sqlite3_get_autocommit(db_.get()) == 0; }
  int64_t SessionId() const override { return 0; }

 private:
  Status Fail() { return Status::Error(sqlite3_errmsg(db_.get())); }

  // Prepares and runs the statements of sql one after the other, each bound to the next
  // parameters it asks for; `each` steps the statement.
  template <class F>
  Status Run(std::string_view sql, const Params& params, F each) {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    size_t next_param = 0;
    while (p < end) {
      sqlite3_stmt* raw = nullptr;
      const char* tail = nullptr;
      // Prepares only the first statement of the remaining text; tail lands just past it, so the
      // loop walks sql one statement at a time.
      if (sqlite3_prepare_v2(db_.get(), p, static_cast<int>(end - p), &raw, &tail) != SQLITE_OK) {
        return Fail();
      }
      StmtPtr stmt(raw);
      p = tail;
      if (!stmt) continue;  // only blanks or a comment
      int want = sqlite3_bind_parameter_count(stmt.get());
      // Parameters are taken in order across statements: in "INSERT … (?); INSERT … (?, ?)" the
      // first binds params[0] and the second params[1] and params[2]; too few fails before that
      // statement runs.
      if (next_param + want > params.size()) {
        return Status::Error("sql: expected " + std::to_string(next_param + want) +
                             " arguments, got " + std::to_string(params.size()));
      }
      for (int i = 1; i <= want; ++i) {
        if (Bind(stmt.get(), i, params[next_param++]) != SQLITE_OK) return Fail();
      }
      Status st = each(stmt.get());
      if (!st.ok()) return st;
    }
    // Unused parameters are also an error, but only after every statement has run.
    if (next_param != params.size()) {
      return Status::Error("sql: expected " + std::to_string(next_param) + " arguments, got " +
                           std::to_string(params.size()));
    }
    return Status::Ok();
  }

  static int Bind(sqlite3_stmt* st, int i, const Value& v) {
    switch (v.kind()) {
      case Value::Kind::kNull:
        return sqlite3_bind_null(st, i);
      case Value::Kind::kInt:
        return sqlite3_bind_int64(st, i, v.int_value());
      case Value::Kind::kUint:
        // Unsigned values above the int64 range are bound as doubles and lose precision, e.g.
        // 2^64-1 is stored as the REAL 2^64.
        if (v.uint_value() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return sqlite3_bind_int64(st, i, static_cast<sqlite3_int64>(v.uint_value()));
        }
        return sqlite3_bind_double(st, i, static_cast<double>(v.uint_value()));
      case Value::Kind::kFloat:
        return sqlite3_bind_double(st, i, v.float_value());
      case Value::Kind::kBool:
        return sqlite3_bind_int(st, i, v.bool_value() ? 1 : 0);
      case Value::Kind::kText:
        return sqlite3_bind_text64(st, i, v.str().data(), v.str().size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
      case Value::Kind::kBytes:
        return sqlite3_bind_blob64(st, i, v.str().data(), v.str().size(), SQLITE_TRANSIENT);
      // Times are bound as RFC 3339 text, so they come back as TEXT cells.
      case Value::Kind::kTime: {
        std::string text = v.time_value().Rfc3339();
        return sqlite3_bind_text64(st, i, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
    return SQLITE_MISUSE;
  }

  // Steps to the end and drops the rows; any step result other than a row or done becomes an
  // error.
  Status Drain(sqlite3_stmt* st) {
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) return Status::Ok();
      if (rc != SQLITE_ROW) return Fail();
    }
  }

  Status Deliver(sqlite3_stmt* st, const RowHandler& handler) {
    int n = sqlite3_column_count(st);
    std::vector<Column> cols(n);
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(st, i);
      const char* decl = sqlite3_column_decltype(st, i);
      cols[i].name = name ? name : "";
      // Upper-cased, and empty for expressions and for columns declared without a type.
      cols[i].type = common::ToUpper(decl ? decl : "");
    }
    // A non-OK status from the handler, here or for a row, stops stepping and is returned as is.
    if (Status s = handler.columns(cols); !s.ok()) return s;
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) return Status::Ok();
      if (rc != SQLITE_ROW) return Fail();
      Row r;
      r.reserve(n);
      for (int i = 0; i < n; ++i) r.push_back(Cell(st, i));
      if (Status s = handler.row(std::move(r)); !s.ok()) return s;
    }
  }

  DbPtr db_;
};

class SqliteConnector final : public Connector {
 public:
  explicit SqliteConnector(std::string path) : path_(std::move(path)) {}
  Result<std::unique_ptr<DriverConn>> Connect() override {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path_.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    DbPtr db(raw);  // owned even when the open failed
    // On failure, a returned handle's own message is preferred; with no handle, only the generic
    // text for the code is available.
    if (rc != SQLITE_OK) return Status::Error(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc));
    return std::unique_ptr<DriverConn>(std::make_unique<SqliteConn>(std::move(db)));
  }

 private:
  std::string path_;
};

}  // namespace

// Never fails; the path is first used when Connect opens it.
Result<std::unique_ptr<Connector>> NewSqliteConnector(const std::string& dsn) {
  return std::unique_ptr<Connector>(std::make_unique<SqliteConnector>(dsn));
}

}  // namespace db::internal
