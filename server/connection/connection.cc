/*
 * Turns request fields into a driver DSN and database kind, and DSNs into handles.
 * ConnectionConfigFromRequest drops any client-sent dsn and ssh_tunnel_port, optionally starts an
 * SSH tunnel and points the DSN at its local port; ProbeConnection checks the result on a handle
 * it closes itself, and OpenConnectPool puts it in the pool with the tunnel, keyed by the DSN.
 * PooledConnect serves later requests: it decodes the Base64 DSN they carry and retargets it at
 * the requested database and schema before getting the pooled handle.
 */
#include "connection/connection.h"

#include "common/crypto.h"
#include "common/strings.h"
#include "connection/registry.h"
#include "connection/ssh_tunnel.h"

namespace connection {
namespace {

// Unlike operator[], a missing key yields an empty string without inserting it.
std::string Get(const ConnectionMap& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// A decimal port; 0 when the text is not a number.
int64_t PortOrZero(const std::string& text) {
  int64_t v = 0;
  // ParseInt64 accepts a sign, so "-1" comes back as -1; callers range-check the result.
  return common::ParseInt64(text, &v) ? v : 0;
}

}  // namespace

common::Status ConnectionConfigFromRequest(const nlohmann::json& request,
                                           std::string_view default_database,
                                           ConnectionConfig* out) {
  *out = ConnectionConfig{};
  out->stored = ConnectionDataToStrings(request);
  // stored holds the fields as sent and is what gets saved; a dsn or tunnel port in it now can
  // only come from a tunnel started below.
  out->stored.erase("dsn");
  out->stored.erase("ssh_tunnel_port");
  ConnectionMap working = out->stored;
  // operator[] adds missing keys to working as empty strings; working is a local copy, so stored
  // is not affected.
  const std::optional<common::DbKind> kind = common::ParseDbKind(working["dbType"]);

  // The default applies only to PostgreSQL, only to an exactly empty database (a blank one is
  // kept), and only in working, so a saved profile keeps what was sent.
  if (kind == common::DbKind::kPostgreSQL && working["database"].empty() &&
      !default_database.empty()) {
    working["database"] = std::string(default_database);
  }

  if (!Get(working, "ssh_host").empty()) {
    TunnelRequest t;
    t.ssh_host = working["ssh_host"];
    long long ssh_port = PortOrZero(working["ssh_port"]);
    long long target_port = PortOrZero(working["port"]);
    // Ports outside the TCP range would be cut to something else; treat them as not a number.
    t.ssh_port = (ssh_port > 0 && ssh_port <= 65535) ? static_cast<int>(ssh_port) : 22;
    if (target_port <= 0 || target_port > 65535) {
      return common::Status::Error("数据库端口不正确");
    }
    t.target_port = static_cast<int>(target_port);
    t.ssh_user = working["ssh_user"];
    t.ssh_password = working["ssh_password"];
    t.ssh_key = working["ssh_key"];
    t.target_host = working["host"];
    auto port = StartSSHTunnel(t);
    // A failed start leaves tunnel_port at 0, so the caller has nothing to stop.
    if (!port.ok()) return port.status().Wrap("SSH隧道建立失败");
    // Set at once, so every later failure still hands the running tunnel to the caller.
    out->tunnel_port = *port;

    // An unknown kind gives an empty DSN here; ConnectWithBaseData below then fails with the
    // unsupported-kind error.
    std::string dsn = kind ? BuildSSHDSN(*kind, working["username"], working["password"],
                                         working["database"], *port)
                           : std::string();
    std::string port_text = std::to_string(*port);
    // In working the tunnel's dsn takes precedence over host and port in ConnectWithBaseData; in
    // stored it goes into the saved profile.
    for (ConnectionMap* m : {&working, &out->stored}) {
      (*m)["dsn"] = dsn;
      (*m)["ssh_tunnel_port"] = port_text;
    }
  }

  DSNAndKind built = ConnectWithBaseData(working);
  if (!built.kind) return common::Status::Error("不支持的数据库类型");
  if (built.dsn.empty()) return common::Status::Error("数据库连接信息不完整");
  out->dsn = std::move(built.dsn);
  out->kind = *built.kind;
  return common::Status::Ok();
}

common::Result<PooledConn> PooledConnect(const ConnectionMap& conn, const nlohmann::json& request) {
  auto decoded = common::Base64Decode(Get(conn, "dsn"));
  if (!decoded.ok()) return decoded.status().Wrap("DSN解码失败");
  // Failures come in this order: decoding, then the kind's rewrite, then an unsupported kind; an
  // unknown kind skips the rewrite, which then cannot fail.
  const std::optional<common::DbKind> kind = common::ParseDbKind(Get(conn, "dbType"));
  // An unknown kind leaves the DSN as it is, so its only failure is the kind's own.
  auto effective = kind ? EffectiveDSNForRequest(*kind, *decoded, request)
                        : common::Result<std::string>(*decoded);
  if (!effective.ok()) return effective.status();
  if (!kind) return common::Status::Error("不支持的数据库类型");
  auto handle = GetConnection(*kind, *effective);
  if (!handle.ok()) return handle.status();
  // The effective DSN is the key the pool found the handle by; a copy of the request travels with
  // it.
  return PooledConn{std::move(*handle), *kind, std::move(*effective), request};
}

common::Result<std::string> ProbeConnection(const ConnectionConfig& cfg) {
  auto handle = OpenRequestScopedDB(cfg.kind, cfg.dsn);
  if (!handle.ok()) return handle.status();
  std::shared_ptr<db::Handle> db = std::move(*handle);
  // The destructor closes the handle on every return below, a failed ping included.
  struct CloseOnExit {
    db::Handle& h;
    ~CloseOnExit() { h.Close(); }
  } close_on_exit{*db};

  common::Status ping = db->Ping();
  if (!ping.ok()) return ping;
  const std::string_view sql = common::Traits(cfg.kind).version_sql;
  if (sql.empty()) return std::string();
  // A failing version query only leaves the version unknown.
  auto result = db->Query(sql);
  // No rows, an empty first row or a failed query all give an empty version instead of an error.
  if (!result.ok() || result->rows.empty() || result->rows[0].empty()) return std::string();
  auto text = db::ScanText(result->rows[0][0]);
  return text.ok() ? *text : std::string();
}

common::Status OpenConnectPool(const ConnectionConfig& cfg, int tunnel_port) {
  auto handle = GetConnection(cfg.kind, cfg.dsn);
  if (!handle.ok()) return handle.status();
  // The returned handle is dropped here; the tunnel is tied to the pool entry by the same DSN
  // text.
  AttachTunnelToPool(cfg.dsn, tunnel_port);
  return common::Status::Ok();
}

}  // namespace connection
