#include "db/handle.h"

#include <algorithm>
#include <deque>

#include "db/driver.h"

namespace db {

using common::Result;
using common::Status;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// CancelToken

void CancelToken::Cancel() {
  cancelled_ = true;
  std::lock_guard<std::mutex> lock(mu_);
  // Run under mu_ so that the Scope (and the session it interrupts) cannot end meanwhile.
  if (interrupt_) interrupt_();
}

bool CancelToken::cancelled() const { return cancelled_; }

CancelToken::Scope::Scope(const CancelToken* token, std::function<void()> interrupt)
    : token_(const_cast<CancelToken*>(token)) {
  if (!token_) return;
  std::lock_guard<std::mutex> lock(token_->mu_);
  token_->interrupt_ = std::move(interrupt);
}

CancelToken::Scope::~Scope() {
  if (!token_) return;
  std::lock_guard<std::mutex> lock(token_->mu_);
  token_->interrupt_ = nullptr;
}

namespace internal {

// The connections of one handle. Lock order: a CancelToken's lock, then mu_ (a token's
// interrupt wakes the waiters). Nothing is connected, pinged or closed under mu_.
class Pool {
 public:
  Pool(std::unique_ptr<Connector> connector, PoolSettings settings)
      : connector_(std::move(connector)), settings_(settings) {}
  ~Pool() { Close(); }

  struct Lease {
    std::unique_ptr<DriverConn> conn;
    Clock::time_point created;
  };

  Result<Lease> Take(const CancelToken* cancel) {
    CancelToken::Scope wake(cancel, [this] {
      std::lock_guard<std::mutex> lock(mu_);
      cv_.notify_all();
    });
    bool counted_wait = false;
    for (;;) {
      std::vector<std::unique_ptr<DriverConn>> to_close;  // closed after the lock is released
      std::unique_lock<std::mutex> lock(mu_);
      if (cancel && cancel->cancelled()) return Status::Error(std::string(kCancelledMessage));
      if (closed_) return Status::Error("sql: database is closed");
      Clock::time_point now = Clock::now();
      std::optional<Idle> found;
      while (!idle_.empty() && !found) {
        Idle it = std::move(idle_.back());
        idle_.pop_back();
        if (Expired(it.created, now) || IdleTooLong(it.since, now)) {
          --open_;
          to_close.push_back(std::move(it.conn));
        } else {
          found = std::move(it);
        }
      }
      if (found) {
        ++in_use_;
        lock.unlock();
        to_close.clear();
        // A session the server ended while it sat idle is dropped, and the next one tried.
        if (found->conn->Alive()) return Lease{std::move(found->conn), found->created};
        found->conn.reset();
        Forget();
        continue;
      }
      if (settings_.max_open <= 0 || open_ < settings_.max_open) {
        ++open_;
        ++in_use_;
        lock.unlock();
        to_close.clear();
        auto conn = connector_->Connect();
        if (!conn.ok()) {
          Forget();
          return conn.status();
        }
        return Lease{std::move(*conn), Clock::now()};
      }
      if (!counted_wait) {
        ++waits_;
        counted_wait = true;
      }
      lock.unlock();
      to_close.clear();
      lock.lock();
      // Re-check under the lock: a connection may have come back meanwhile.
      if (!idle_.empty() || closed_ || open_ < settings_.max_open ||
          (cancel && cancel->cancelled())) {
        continue;
      }
      ++waiting_;
      cv_.wait(lock);
      --waiting_;
    }
  }

  // Takes a lease back. `reuse` is false for a session that must not serve again.
  void Give(std::unique_ptr<DriverConn> conn, Clock::time_point created, bool reuse) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      --in_use_;
      Clock::time_point now = Clock::now();
      // A caller waiting for a connection gets this one even beyond the idle limit: closing it
      // would only make the waiter open a new session.
      const int keep = std::max(settings_.max_idle, waiting_);
      if (reuse && !closed_ && !Expired(created, now) && static_cast<int>(idle_.size()) < keep) {
        idle_.push_back(Idle{std::move(conn), created, now});
      } else {
        --open_;
      }
      cv_.notify_one();
    }
    conn.reset();  // closes the session, if it was not kept, outside the lock
  }

  void Close() {
    std::deque<Idle> idle;
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
      idle.swap(idle_);
      open_ -= static_cast<int>(idle.size());
      cv_.notify_all();
    }
  }

  Handle::Stats stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    return Handle::Stats{open_, in_use_, static_cast<int>(idle_.size()), waits_};
  }

 private:
  struct Idle {
    std::unique_ptr<DriverConn> conn;
    Clock::time_point created;
    Clock::time_point since;
  };

  bool Expired(Clock::time_point created, Clock::time_point now) const {
    return settings_.max_lifetime.count() > 0 && now - created >= settings_.max_lifetime;
  }
  bool IdleTooLong(Clock::time_point since, Clock::time_point now) const {
    return settings_.max_idle_time.count() > 0 && now - since >= settings_.max_idle_time;
  }
  // A leased or opening connection that will not come back.
  void Forget() {
    std::lock_guard<std::mutex> lock(mu_);
    --in_use_;
    --open_;
    cv_.notify_one();
  }

  const std::unique_ptr<Connector> connector_;
  const PoolSettings settings_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Idle> idle_;  // most recently returned last
  int open_ = 0;
  int in_use_ = 0;
  int waiting_ = 0;  // callers blocked in Take() for a connection
  int64_t waits_ = 0;
  bool closed_ = false;
};

}  // namespace internal

namespace {

Status Cancelled() { return Status::Error(std::string(kCancelledMessage)); }

// Runs f on the session with the token able to interrupt it. A call that fails after the token
// fired reports the cancellation rather than the driver's way of saying it was interrupted.
template <class F>
auto Guarded(internal::DriverConn& conn, const CancelToken* cancel, F f) -> decltype(f()) {
  if (cancel && cancel->cancelled()) return Cancelled();
  CancelToken::Scope scope(cancel, conn.Interrupter());
  if (cancel && cancel->cancelled()) return Cancelled();
  auto result = f();
  if (!result.ok() && cancel && cancel->cancelled()) return Cancelled();
  return result;
}

Status NoConnection() { return Status::Error("sql: connection is already closed"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conn

Conn::Conn(std::shared_ptr<internal::Pool> pool, std::unique_ptr<internal::DriverConn> conn,
           Clock::time_point created)
    : pool_(std::move(pool)), conn_(std::move(conn)), created_(created) {}

Conn::Conn(Conn&& o) noexcept
    : pool_(std::move(o.pool_)), conn_(std::move(o.conn_)), created_(o.created_) {}

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    Release();
    pool_ = std::move(o.pool_);
    conn_ = std::move(o.conn_);
    created_ = o.created_;
  }
  return *this;
}

Conn::~Conn() { Release(); }

void Conn::Release() {
  if (!conn_) return;
  bool reuse = !conn_->broken();
  // A transaction left open (a Tx still alive, or BEGIN run as plain SQL) must not leak into the
  // next user of the session.
  if (reuse && conn_->InTransaction()) {
    auto r = conn_->Exec("ROLLBACK", {});
    reuse = r.ok() && !conn_->InTransaction() && !conn_->broken();
  }
  pool_->Give(std::move(conn_), created_, reuse);
  pool_.reset();
}

Status Conn::Ping(const CancelToken* cancel) {
  if (!conn_) return NoConnection();
  return Guarded(*conn_, cancel, [&] { return conn_->Ping(); });
}

Result<QueryResult> Conn::Query(std::string_view sql, const Params& params,
                                const CancelToken* cancel) {
  QueryResult out;
  RowHandler h{[&](const std::vector<Column>& cols) {
                 out.columns = cols;
                 return Status::Ok();
               },
               [&](Row&& row) {
                 out.rows.push_back(std::move(row));
                 return Status::Ok();
               }};
  Status st = QueryEach(sql, params, h, cancel);
  if (!st.ok()) return st;
  return out;
}

Status Conn::QueryEach(std::string_view sql, const Params& params, const RowHandler& handler,
                       const CancelToken* cancel) {
  if (!conn_) return NoConnection();
  // The drivers hand over the first result set as they read it; the rule callers rely on is
  // kept here, once for every driver: columns exactly once and before any row, an empty list
  // when the call produced no result set.
  bool announced = false;
  RowHandler once{
      [&](const std::vector<Column>& cols) {
        if (announced) return Status::Ok();
        announced = true;
        return handler.columns ? handler.columns(cols) : Status::Ok();
      },
      [&](Row&& row) { return handler.row ? handler.row(std::move(row)) : Status::Ok(); }};
  Status st = Guarded(*conn_, cancel, [&] { return conn_->Query(sql, params, once); });
  if (!st.ok() || announced) return st;
  return once.columns({});
}

Result<ExecResult> Conn::Exec(std::string_view sql, const Params& params,
                              const CancelToken* cancel) {
  if (!conn_) return NoConnection();
  return Guarded(*conn_, cancel, [&] { return conn_->Exec(sql, params); });
}

Result<Tx> Conn::Begin(const CancelToken* cancel) {
  if (!conn_) return NoConnection();
  auto r = Exec(conn_->BeginSql(), {}, cancel);
  if (!r.ok()) return r.status();
  return Tx(this);
}

int64_t Conn::session_id() const { return conn_ ? conn_->SessionId() : 0; }

// ---------------------------------------------------------------------------------------------
// Tx

Tx::Tx(Tx&& o) noexcept : owned_(std::move(o.owned_)), conn_(o.conn_) { o.conn_ = nullptr; }

Tx& Tx::operator=(Tx&& o) noexcept {
  if (this != &o) {
    if (conn_) Rollback();
    owned_ = std::move(o.owned_);
    conn_ = o.conn_;
    o.conn_ = nullptr;
  }
  return *this;
}

Tx::~Tx() {
  if (conn_) Rollback();
}

Status Tx::Finish(std::string_view sql) {
  if (!conn_) return Status::Error("sql: transaction has already been committed or rolled back");
  auto r = conn_->Exec(sql);
  conn_ = nullptr;
  owned_.reset();  // gives the connection back (rolling back whatever a failed COMMIT left)
  return r.ok() ? Status::Ok() : r.status();
}

Status Tx::Commit() { return Finish("COMMIT"); }
Status Tx::Rollback() { return Finish("ROLLBACK"); }

namespace {
Status TxDone() {
  return Status::Error("sql: transaction has already been committed or rolled back");
}
}  // namespace

Result<QueryResult> Tx::Query(std::string_view sql, const Params& params,
                              const CancelToken* cancel) {
  if (!conn_) return TxDone();
  return conn_->Query(sql, params, cancel);
}

Status Tx::QueryEach(std::string_view sql, const Params& params, const RowHandler& handler,
                     const CancelToken* cancel) {
  if (!conn_) return TxDone();
  return conn_->QueryEach(sql, params, handler, cancel);
}

Result<ExecResult> Tx::Exec(std::string_view sql, const Params& params, const CancelToken* cancel) {
  if (!conn_) return TxDone();
  return conn_->Exec(sql, params, cancel);
}

// ---------------------------------------------------------------------------------------------
// Handle

Handle::Handle(common::DbKind kind, std::shared_ptr<internal::Pool> pool)
    : kind_(kind), pool_(std::move(pool)) {}

Handle::~Handle() { Close(); }

void Handle::Close() { pool_->Close(); }

Handle::Stats Handle::stats() const { return pool_->stats(); }

Result<Conn> Handle::Acquire(const CancelToken* cancel) {
  auto lease = pool_->Take(cancel);
  if (!lease.ok()) return lease.status();
  return Conn(pool_, std::move(lease->conn), lease->created);
}

Result<Tx> Handle::Begin(const CancelToken* cancel) {
  auto conn = Acquire(cancel);
  if (!conn.ok()) return conn.status();
  auto owned = std::make_unique<Conn>(std::move(*conn));
  auto r = owned->Exec(owned->conn_->BeginSql(), {}, cancel);
  if (!r.ok()) return r.status();
  return Tx(std::move(owned));
}

Status Handle::Ping(const CancelToken* cancel) {
  auto conn = Acquire(cancel);
  if (!conn.ok()) return conn.status();
  return conn->Ping(cancel);
}

Result<QueryResult> Handle::Query(std::string_view sql, const Params& params,
                                  const CancelToken* cancel) {
  auto conn = Acquire(cancel);
  if (!conn.ok()) return conn.status();
  return conn->Query(sql, params, cancel);
}

Status Handle::QueryEach(std::string_view sql, const Params& params, const RowHandler& handler,
                         const CancelToken* cancel) {
  auto conn = Acquire(cancel);
  if (!conn.ok()) return conn.status();
  return conn->QueryEach(sql, params, handler, cancel);
}

Result<ExecResult> Handle::Exec(std::string_view sql, const Params& params,
                                const CancelToken* cancel) {
  auto conn = Acquire(cancel);
  if (!conn.ok()) return conn.status();
  return conn->Exec(sql, params, cancel);
}

Result<std::shared_ptr<Handle>> Open(common::DbKind kind, std::string dsn, PoolSettings settings) {
  Result<std::unique_ptr<internal::Connector>> connector = [&] {
    switch (kind) {
      case common::DbKind::kMySQL:
        return internal::NewMySQLConnector(dsn);
      case common::DbKind::kPostgreSQL:
        return internal::NewPostgresConnector(dsn);
      case common::DbKind::kSQLite:
        return internal::NewSqliteConnector(dsn);
    }
    return internal::NewSqliteConnector(dsn);  // not reached
  }();
  if (!connector.ok()) return connector.status();
  auto pool = std::make_shared<internal::Pool>(std::move(*connector), settings);
  return std::shared_ptr<Handle>(new Handle(kind, std::move(pool)));
}

}  // namespace db
