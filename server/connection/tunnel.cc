/*
 * Builds connection strings that point at a tunnel's loopback port; starting a tunnel here always
 * returns an error, and stopping one does nothing.
 */
#include "connection/tunnel.h"

#include "connection/dsn.h"

namespace connection {

common::Result<int> StartTunnel(const TunnelRequest&) {
  return common::Status::Error("SSH隧道尚未实现");
}

void StopTunnel(int) {}

std::string BuildSSHDSN(common::DbKind kind, const std::string& user, const std::string& password,
                        const std::string& database, int local_port) {
  ConnectionMap m = {{"username", user},
                     {"password", password},
                     {"database", database},
                     {"host", "127.0.0.1"},
                     {"port", std::to_string(local_port)}};
  switch (kind) {
    case common::DbKind::kMySQL:
      return BuildMySQLDSN(m);
    case common::DbKind::kPostgreSQL:
      return BuildPostgresDSN(m);
    case common::DbKind::kSQLite:
      return "";
  }
  // Reached only for a DbKind value outside the listed enumerators.
  return "";
}

}  // namespace connection
