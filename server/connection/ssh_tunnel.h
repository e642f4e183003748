// SSH tunnels: a loopback port whose connections are forwarded through a logged-in SSH server
// to a database server's host and port. A tunnel is named by its local port everywhere; 0 stands
// for no tunnel.
//
// Each tunnel runs one I/O thread that owns its SSH session and serves the listener and every
// forwarded connection (a libssh session must not be used from two threads at once). The tunnel
// registry is a map from the local port in decimal to the tunnel, guarded by a plain lock; it is
// taken after the pool registry's lock, never before it, and no tunnel operation takes the pool
// registry's lock.
//
// Host keys are checked: a key listed for the host in ~/.ssh/known_hosts or in the data
// directory's "known_hosts" is accepted; a host seen for the first time is trusted and recorded in
// the data directory's file; a host whose key differs from a recorded one is refused.
// Passwords and key paths are never logged.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/db_kind.h"
#include "common/status.h"

struct ssh_key_struct;

namespace connection {

struct TunnelRequest {
  std::string ssh_host;
  int ssh_port = 22;
  std::string ssh_user;
  std::string ssh_password;
  std::string ssh_key;  // path of a private-key file; "~/" is the home directory
  std::string target_host;
  int target_port = 0;
};

// The key files tried when neither a password nor a key path is given, in this order:
// id_rsa, id_ecdsa, id_ecdsa_sk, id_ed25519, id_ed25519_sk, id_xmss, id_dsa in <home>/.ssh.
// Empty when the home directory cannot be determined.
std::vector<std::string> DefaultSSHKeyPaths();

// "~" alone becomes the home directory and "~/rest" the home directory joined with rest; any
// other path (or any path without a known home directory) is returned unchanged.
std::string ExpandSSHKeyPath(const std::string& path);

// The one way a tunnel logs in: a password, or a private key (never both).
struct SSHAuthMethod {
  bool use_password = false;
  std::string password;
  std::string key_path;                 // the file the key came from
  std::shared_ptr<ssh_key_struct> key;  // set when !use_password
};

// Chooses the login: a password that is not blank wins (used as given); otherwise the key file
// at key_path (after ExpandSSHKeyPath) when it is not blank; otherwise the first default key file
// that can be read and parsed as an unencrypted private key. Failures: "无法读取SSH密钥: …" and
// "SSH密钥解析失败: …" for an explicit path, "未找到可用的默认SSH密钥: <path>: <error>; …" when
// default files were read but none parsed, "必须提供SSH密码或可用的SSH密钥路径" when there was
// nothing to try.
common::Result<SSHAuthMethod> SSHAuthMethods(const std::string& password,
                                             const std::string& key_path);

// "host:port", with the host in square brackets when it contains a colon ("[::1]:22").
std::string SSHAddress(const std::string& host, int port);

// Logs in to the SSH server (the TCP connection must be made within 10 seconds), checks its host
// key, listens on 127.0.0.1 on a port the system picks, starts forwarding to the target, and
// registers the tunnel. Returns the local port. Failures leave nothing running: the login's
// failure, "SSH连接失败: …", "无法创建本地端口: …".
common::Result<int> StartSSHTunnel(const TunnelRequest& request);

// Stops and unregisters the tunnel on local_port: its port stops accepting and its forwarded
// connections are closed before this returns. 0 or a port without a tunnel is ignored.
void StopSSHTunnel(int local_port);

// Stops every registered tunnel; returns how many there were.
int CloseAllTunnels();

// The number of registered tunnels, and whether local_port names one (tests, diagnostics).
int TunnelCount();
bool TunnelRegistered(int local_port);

// The DSN of a connection through the tunnel on local_port: the kind's form with host
// 127.0.0.1 and that port; empty for kinds that have no network address.
std::string BuildSSHDSN(common::DbKind kind, const std::string& user, const std::string& password,
                        const std::string& database, int local_port);

// Stops a tunnel when it goes out of scope, unless Release() handed it on (to a pool).
class TunnelGuard {
 public:
  explicit TunnelGuard(int port = 0) : port_(port) {}
  ~TunnelGuard() { StopSSHTunnel(port_); }
  TunnelGuard(const TunnelGuard&) = delete;
  TunnelGuard& operator=(const TunnelGuard&) = delete;
  void Reset(int port) {
    StopSSHTunnel(port_);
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
