// The one database interface of the program. A db::Handle stands for one data source (a driver
// name and a DSN) and is itself a small, thread-safe pool of driver connections; nothing above
// server/db includes a driver header.
//
//   auto h = db::Open(common::DbKind::kPostgreSQL, dsn, db::PoolSettings::Pooled());
//   auto rows = (*h)->Query("SELECT oid, relname FROM pg_class WHERE relname = $1", {"t"});
//   auto tx = (*h)->Begin();                 // pinned to one connection
//   tx->Exec("DELETE FROM t");               // ~Tx rolls back unless Commit() succeeded
//
// Parameters are written "?" for MySQL and SQLite and "$1", "$2" … for PostgreSQL. Without
// parameters a call may carry several statements: MySQL when the DSN has multiStatements=true,
// PostgreSQL always (simple query protocol), SQLite always (one statement after the other).
// Query returns the first result set and runs the rest; Exec sums the affected rows.
//
// Lifetime: the handle closes when its last shared_ptr goes (or at Close()). Closing refuses new
// work and closes idle connections at once; a connection leased at that moment is closed when
// its lease ends, so a request still running on a closed handle finishes normally.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db_kind.h"
#include "common/status.h"
#include "db/value.h"

namespace db {

namespace internal {
class DriverConn;
class Pool;
}  // namespace internal

struct PoolSettings {
  int max_open = 3;  // connections open at most (leased + idle); <= 0: no limit
  int max_idle = 1;  // idle connections kept at most; 0: close each one when its lease ends
  std::chrono::milliseconds max_lifetime = std::chrono::minutes(30);  // 0: no limit
  std::chrono::milliseconds max_idle_time = std::chrono::minutes(5);  // 0: no limit

  // Handles kept in the pool registry: 3 open, 1 idle, 30 min lifetime, 5 min idle time.
  static PoolSettings Pooled() { return {3, 1, std::chrono::minutes(30), std::chrono::minutes(5)}; }
  // Handles a request opens and closes itself: 1 open, none idle.
  static PoolSettings RequestScoped() {
    return {1, 0, std::chrono::minutes(30), std::chrono::minutes(5)};
  }
};

// Lets one thread stop a statement that another thread is running. A request creates one token
// and passes it to every call it makes; Cancel() interrupts the statement running under it at that
// moment (MySQL: KILL QUERY from a second connection, PostgreSQL: a cancel request, SQLite:
// sqlite3_interrupt), ends a wait for a free connection, and makes later calls fail at once. A call
// that fails once its token has fired reports "context canceled". Thread-safe; outlives every
// call it is passed to.
class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  void Cancel();
  bool cancelled() const;

  // Used by the layer itself: while a Scope lives, Cancel() runs `interrupt`. Scopes on one
  // token do not nest. A Scope made on a cancelled token (or a null token) does nothing and
  // reports cancelled() as the token does.
  class Scope {
   public:
    Scope(const CancelToken* token, std::function<void()> interrupt);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CancelToken* token_;
  };

 private:
  std::mutex mu_;
  std::atomic<bool> cancelled_{false};  // read without mu_: waiters test it under other locks
  std::function<void()> interrupt_;     // guarded by mu_
};

// The text of the failure a cancelled call returns.
inline constexpr std::string_view kCancelledMessage = "context canceled";

// One result column. `type` is the type name in upper case: MySQL the column type from the
// result metadata (VARCHAR, DECIMAL, "UNSIGNED BIGINT", BLOB vs TEXT by the binary charset …; see
// TypeName in db/mysql_conn.cc), PostgreSQL the pg_type name (INT4, TIMESTAMPTZ, an enum's own
// name …), SQLite the declared type (empty for expressions).
struct Column {
  std::string name;
  std::string type;
  std::optional<bool> nullable;      // unknown for PostgreSQL and SQLite
  std::optional<int64_t> length;     // PostgreSQL text/bytea (max int64), varchar/bpchar
  std::optional<int64_t> precision;  // set together with scale: decimals, times, floats
  std::optional<int64_t> scale;
};

struct QueryResult {
  std::vector<Column> columns;
  std::vector<Row> rows;
};

struct ExecResult {
  int64_t rows_affected = 0;   // summed over the statements of the call
  int64_t last_insert_id = 0;  // MySQL and SQLite; 0 for PostgreSQL
};

// Streams a result: `columns` once, before any row (also for an empty result), then `row` for each
// row. A non-ok status from either stops reading and becomes the call's failure.
struct RowHandler {
  std::function<common::Status(const std::vector<Column>&)> columns;
  std::function<common::Status(Row&&)> row;
};

class Tx;

// A lease of one connection of a handle, for work that must stay on one session (USE, SET,
// transactions). Movable, not copyable; the destructor gives the connection back: an open
// transaction is rolled back first, and a broken connection is closed instead of kept.
class Conn {
 public:
  Conn(Conn&&) noexcept;
  Conn& operator=(Conn&&) noexcept;
  ~Conn();

  common::Status Ping(const CancelToken* cancel = nullptr);
  common::Result<QueryResult> Query(std::string_view sql, const Params& params = {},
                                    const CancelToken* cancel = nullptr);
  common::Status QueryEach(std::string_view sql, const Params& params, const RowHandler& handler,
                           const CancelToken* cancel = nullptr);
  common::Result<ExecResult> Exec(std::string_view sql, const Params& params = {},
                                  const CancelToken* cancel = nullptr);
  // Starts a transaction on this connection. REQUIRES: the Tx ends before this Conn.
  common::Result<Tx> Begin(const CancelToken* cancel = nullptr);

  // The server's id of this session (MySQL CONNECTION_ID(), PostgreSQL backend pid; 0 for
  // SQLite). Tests use it to kill the session from outside.
  int64_t session_id() const;

 private:
  friend class Handle;
  friend class Tx;
  Conn(std::shared_ptr<internal::Pool> pool, std::unique_ptr<internal::DriverConn> conn,
       std::chrono::steady_clock::time_point created);
  void Release();

  std::shared_ptr<internal::Pool> pool_;
  std::unique_ptr<internal::DriverConn> conn_;
  std::chrono::steady_clock::time_point created_;
};

// A transaction. Begin() started it; the destructor rolls it back unless Commit() or Rollback()
// was called. Commit() ends it even when it fails.
class Tx {
 public:
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  ~Tx();

  common::Result<QueryResult> Query(std::string_view sql, const Params& params = {},
                                    const CancelToken* cancel = nullptr);
  common::Status QueryEach(std::string_view sql, const Params& params, const RowHandler& handler,
                           const CancelToken* cancel = nullptr);
  common::Result<ExecResult> Exec(std::string_view sql, const Params& params = {},
                                  const CancelToken* cancel = nullptr);
  common::Status Commit();
  common::Status Rollback();

 private:
  friend class Conn;
  friend class Handle;
  explicit Tx(Conn* conn) : conn_(conn) {}
  explicit Tx(std::unique_ptr<Conn> owned) : owned_(std::move(owned)), conn_(owned_.get()) {}
  common::Status Finish(std::string_view sql);

  std::unique_ptr<Conn> owned_;  // set when the Tx leased its own connection
  Conn* conn_ = nullptr;         // null once finished or moved from
};

class Handle {
 public:
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  common::DbKind kind() const { return kind_; }

  // Each call takes a connection (an idle one, a new one, or waits for one), runs, and gives it
  // back. The first call on a new handle connects.
  common::Status Ping(const CancelToken* cancel = nullptr);
  common::Result<QueryResult> Query(std::string_view sql, const Params& params = {},
                                    const CancelToken* cancel = nullptr);
  common::Status QueryEach(std::string_view sql, const Params& params, const RowHandler& handler,
                           const CancelToken* cancel = nullptr);
  common::Result<ExecResult> Exec(std::string_view sql, const Params& params = {},
                                  const CancelToken* cancel = nullptr);

  // Leases one connection until the Conn ends; waits while max_open connections are leased.
  // A thread that holds a lease (or a Tx) must not wait for a second one from a handle whose
  // max_open it may already use up: with request-scoped handles that waits forever.
  common::Result<Conn> Acquire(const CancelToken* cancel = nullptr);
  // Acquire() plus Begin(); the Tx owns the lease.
  common::Result<Tx> Begin(const CancelToken* cancel = nullptr);

  // Refuses new work from now on ("sql: database is closed") and closes the idle connections.
  // Does not wait for leased ones (see the file comment). Safe to call more than once.
  void Close();

  struct Stats {
    int open = 0;    // connections open or being opened
    int in_use = 0;  // leased
    int idle = 0;
    int64_t waits = 0;  // times a caller had to wait for a connection
  };
  Stats stats() const;

 private:
  friend common::Result<std::shared_ptr<Handle>> Open(common::DbKind kind, std::string dsn,
                                                      PoolSettings settings);
  Handle(common::DbKind kind, std::shared_ptr<internal::Pool> pool);

  common::DbKind kind_;
  std::shared_ptr<internal::Pool> pool_;
};

// Opens a handle of the kind for a DSN in its driver's form: the MySQL text of db/mysql_dsn.h, a
// libpq key/value string, or a SQLite file path. Does not connect; fails only for an unreadable
// MySQL DSN.
common::Result<std::shared_ptr<Handle>> Open(common::DbKind kind, std::string dsn,
                                             PoolSettings settings);

}  // namespace db
