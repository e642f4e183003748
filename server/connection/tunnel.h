// Where connections through an SSH server plug in: starting and stopping the forwarder that a
// tunnelled connection's DSN points at, and the DSN forms that go through it.
#pragma once

#include <string>
#include <string_view>

#include "common/db_kind.h"
#include "common/status.h"

namespace connection {

struct TunnelRequest {
  std::string ssh_host;
  int ssh_port = 22;
  std::string ssh_user;
  std::string ssh_password;
  std::string ssh_key;
  std::string target_host;
  int target_port = 0;
};

// Starts a tunnel and returns its local loopback port. SSH forwarding is not available in this
// build yet, so every start fails with "SSH隧道尚未实现"; callers treat it like any other
// failed start.
common::Result<int> StartTunnel(const TunnelRequest& request);

// Stops the tunnel on local_port; 0 or a port without a tunnel is ignored.
void StopTunnel(int local_port);

// The DSN of a connection through the tunnel on local_port: the kind's form with host
// 127.0.0.1 and that port; empty for kinds that have no network address.
std::string BuildSSHDSN(common::DbKind kind, const std::string& user, const std::string& password,
                        const std::string& database, int local_port);

// Stops a tunnel when it goes out of scope, unless Release() handed it on (to a pool).
class TunnelGuard {
 public:
  explicit TunnelGuard(int port = 0) : port_(port) {}
  ~TunnelGuard() { StopTunnel(port_); }
  TunnelGuard(const TunnelGuard&) = delete;
  TunnelGuard& operator=(const TunnelGuard&) = delete;
  void Reset(int port) {
    StopTunnel(port_);
    port_ = port;
  }
  int Release() {
    int p = port_;
    port_ = 0;
    return p;
  }
  int port() const { return port_; }

 private:
  int port_;
};

}  // namespace connection
