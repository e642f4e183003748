// The seam between the handle pool and the three client libraries. Internal to server/db.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/free.h"
#include "common/status.h"
#include "db/handle.h"

namespace db::internal {

// One open session with a server. Used by one thread at a time (the lease holder); only the
// function returned by Interrupter() may be called from another thread, and only while that
// session is alive.
class DriverConn {
 public:
  virtual ~DriverConn() = default;

  virtual common::Status Ping() = 0;
  // Runs the call and reads every result it produces. Only the first result set goes to the
  // handler: its columns, then its rows; a call without a result set hands over nothing. Both
  // functions of the handler are set. The layer above (Conn::QueryEach) adds what callers see
  // beyond that: columns exactly once, an empty list when there was no result set.
  virtual common::Status Query(std::string_view sql, const Params& params,
                               const RowHandler& handler) = 0;
  virtual common::Result<ExecResult> Exec(std::string_view sql, const Params& params) = 0;

  // Stops the statement this session is running, from another thread.
  virtual std::function<void()> Interrupter() = 0;

  // A cheap check before an idle session is handed out again: false when the server has closed
  // it (killed session, restarted server). Must not block.
  virtual bool Alive() = 0;
  // True once a failure left the session unusable; it is then closed instead of reused.
  virtual bool broken() const = 0;
  virtual bool InTransaction() = 0;
  virtual int64_t SessionId() const = 0;
  // The statement that opens a transaction ("START TRANSACTION", "BEGIN").
  virtual std::string_view BeginSql() const { return "BEGIN"; }
};

// Opens sessions for one data source.
class Connector {
 public:
  virtual ~Connector() = default;
  virtual common::Result<std::unique_ptr<DriverConn>> Connect() = 0;
};

common::Result<std::unique_ptr<Connector>> NewMySQLConnector(const std::string& dsn);
common::Result<std::unique_ptr<Connector>> NewPostgresConnector(const std::string& dsn);
common::Result<std::unique_ptr<Connector>> NewSqliteConnector(const std::string& dsn);

// RAII for C handles: std::unique_ptr<T, Free<fn>>.
using common::Free;

}  // namespace db::internal
