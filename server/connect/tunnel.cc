#include "connect/tunnel.h"

#include "connect/dsn.h"

namespace connection {

common::Result<int> StartTunnel(const TunnelRequest&) {
  return common::Status::Error("SSH隧道尚未实现");
}

void StopTunnel(int) {}

std::string BuildSSHDSN(std::string_view kind, const std::string& user, const std::string& password,
                        const std::string& database, int local_port) {
  ConnectionMap m = {{"username", user},
                     {"password", password},
                     {"database", database},
                     {"host", "127.0.0.1"},
                     {"port", std::to_string(local_port)}};
  if (kind == "mysql") return BuildMysqlDSN(m);
  if (kind == "postgresql") return BuildPostgresDSN(m);
  // Any kind other than these two exact strings gives an empty DSN.
  return "";
}

}  // namespace connection
