// From a request's fields to a database handle: the connection configuration of the test and
// connect endpoints, and the pooled handle a connected request works on.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "connection/dsn.h"
#include "db/handle.h"

namespace connection {

struct ConnectionConfig {
  ConnectionMap stored;  // the request's fields (database as sent), plus dsn/ssh_tunnel_port
                         // when a tunnel was started
  std::string dsn;
  common::DbKind kind = common::DbKind::kMySQL;
  int tunnel_port = 0;  // 0: no tunnel; otherwise the caller owns it (see TunnelGuard)
};

// Builds the connection from a request's fields. default_database is used for PostgreSQL when
// the request's database is exactly empty ("postgres" for tests and database lists). Any dsn or
// ssh_tunnel_port sent in is discarded. Failures, in the order they are tested:
// "数据库端口不正确", "SSH隧道建立失败: …", "不支持的数据库类型", "数据库连接信息不完整".
// out->tunnel_port is set even when the call fails after the tunnel started.
common::Status ConnectionConfigFromRequest(const nlohmann::json& request,
                                           std::string_view default_database,
                                           ConnectionConfig* out);

// A pooled handle and what it was chosen by. The handle belongs to the registry: callers drop
// their reference when done and never Close() it.
struct PooledConn {
  std::shared_ptr<db::Handle> db;
  common::DbKind kind = common::DbKind::kMySQL;
  std::string dsn;  // the effective DSN
  nlohmann::json request;
};

// Decodes conn["dsn"] (standard Base64), rewrites it for the request's database and schema and
// gets the pooled handle of the result. Failures: "DSN解码失败: …", the rewrite's failure,
// "不支持的数据库类型", or the pool's.
common::Result<PooledConn> PooledConnect(const ConnectionMap& conn, const nlohmann::json& request);

// The test endpoint's check: opens a handle of its own for the configuration, pings it and reads
// the server's version text (empty when the version query fails or the kind has none), then
// closes the handle. Fails with the driver's text when the handle cannot be opened or pinged.
common::Result<std::string> ProbeConnection(const ConnectionConfig& cfg);

// The connect endpoint's pool: gets (opening if needed) the pooled handle for cfg.dsn and hands
// it the tunnel on tunnel_port (0: none). Fails with the pool's text.
common::Status OpenConnectPool(const ConnectionConfig& cfg, int tunnel_port);

}  // namespace connection
