#include "connection/ssh_tunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/crypto.h"
#include "common/strings.h"
#include "connection/dsn.h"
#include "platform/platform.h"
#include "platform/shared_library.h"
#include "store/data_dir.h"

namespace connection {
namespace {

// The client library's functions, called through the copy loaded at the first connection.
TL_LAZY_CALL(platform::ssh_client_library, ssh_channel_free)
TL_LAZY_CALL(platform::ssh_client_library, ssh_channel_is_closed)
TL_LAZY_CALL(platform::ssh_client_library, ssh_channel_is_eof)
TL_LAZY_CALL(platform::ssh_client_library, ssh_channel_new)
TL_LAZY_CALL(platform::ssh_client_library, ssh_channel_open_forward)
TL_LAZY_CALL(platform::ssh_client_library, ssh_channel_read_nonblocking)
TL_LAZY_CALL(platform::ssh_client_library, ssh_channel_send_eof)
TL_LAZY_CALL(platform::ssh_client_library, ssh_channel_window_size)
TL_LAZY_CALL(platform::ssh_client_library, ssh_channel_write)
TL_LAZY_CALL(platform::ssh_client_library, ssh_connect)
TL_LAZY_CALL(platform::ssh_client_library, ssh_disconnect)
TL_LAZY_CALL(platform::ssh_client_library, ssh_event_add_session)
TL_LAZY_CALL(platform::ssh_client_library, ssh_event_dopoll)
TL_LAZY_CALL(platform::ssh_client_library, ssh_event_free)
TL_LAZY_CALL(platform::ssh_client_library, ssh_event_new)
TL_LAZY_CALL(platform::ssh_client_library, ssh_event_remove_session)
TL_LAZY_CALL(platform::ssh_client_library, ssh_free)
TL_LAZY_CALL(platform::ssh_client_library, ssh_get_error)
TL_LAZY_CALL(platform::ssh_client_library, ssh_get_fd)
TL_LAZY_CALL(platform::ssh_client_library, ssh_get_poll_flags)
TL_LAZY_CALL(platform::ssh_client_library, ssh_is_connected)
TL_LAZY_CALL(platform::ssh_client_library, ssh_key_free)
TL_LAZY_CALL(platform::ssh_client_library, ssh_new)
TL_LAZY_CALL(platform::ssh_client_library, ssh_options_set)
TL_LAZY_CALL(platform::ssh_client_library, ssh_pki_import_privkey_base64)
TL_LAZY_CALL(platform::ssh_client_library, ssh_session_is_known_server)
TL_LAZY_CALL(platform::ssh_client_library, ssh_session_update_known_hosts)
TL_LAZY_CALL(platform::ssh_client_library, ssh_set_blocking)
TL_LAZY_CALL(platform::ssh_client_library, ssh_userauth_password)
TL_LAZY_CALL(platform::ssh_client_library, ssh_userauth_publickey)

constexpr long kDialTimeoutSeconds = 10;
constexpr char kKnownHostsFile[] = "known_hosts";
// Bytes moved per read, and how much read from the SSH side may wait for a slow local client
// before the channel is left to fill its window (which stops the server sending).
constexpr size_t kChunk = 64 * 1024;
constexpr size_t kMaxPendingToClient = 1 << 20;
// The loop wakes at least this often, so a missed readiness never stalls a connection for long.
constexpr int kPollMillis = 1000;

std::string ErrnoText(int err) { return std::string(std::strerror(err)); }

// The whole file, or the reason it cannot be read.
common::Result<std::string> ReadKeyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return common::Status::Error("open " + path + ": " + ErrnoText(errno));
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return common::Status::Error("read " + path + ": " + ErrnoText(err));
    }
    break;
  }
  ::close(fd);
  return data;
}

// Whether a private-key text is protected by a passphrase: a PEM header that says so, or an
// OpenSSH container whose cipher is not "none".
bool KeyIsEncrypted(const std::string& text) {
  if (text.find("ENCRYPTED") != std::string::npos) return true;
  const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
  size_t b = text.find(begin);
  if (b == std::string::npos) return false;
  size_t e = text.find("-----END OPENSSH PRIVATE KEY-----", b);
  if (e == std::string::npos) return false;
  std::string body;
  for (size_t i = b + begin.size(); i < e; ++i) {
    if (!std::isspace(static_cast<unsigned char>(text[i]))) body.push_back(text[i]);
  }
  auto raw = common::Base64Decode(body);
  static constexpr char kMagic[] = "openssh-key-v1";  // followed by a NUL byte
  const size_t magic_len = sizeof kMagic;             // includes the NUL
  if (!raw.ok() || raw->size() < magic_len + 4) return false;
  if (raw->compare(0, magic_len, std::string(kMagic, magic_len)) != 0) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(raw->data()) + magic_len;
  uint32_t len = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  if (raw->size() < magic_len + 4 + len) return false;
  return raw->compare(magic_len + 4, len, "none") != 0;
}

// A passphrase prompt that always declines: keys are read without one, and the library must
// never ask on a terminal.
int DeclinePassphrase(const char*, char*, size_t, int, int, void*) { return -1; }

common::Result<std::shared_ptr<ssh_key_struct>> ParsePrivateKey(const std::string& text) {
  if (KeyIsEncrypted(text)) {
    return common::Status::Error("private key is protected by a passphrase");
  }
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, DeclinePassphrase, nullptr, &key);
  if (rc != SSH_OK || key == nullptr) {
    if (key != nullptr) ssh_key_free(key);
    return common::Status::Error("no private key in a supported format");
  }
  return std::shared_ptr<ssh_key_struct>(key, ssh_key_free);
}

// ---- the session ----

struct SessionCloser {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionCloser>;

std::mutex& KnownHostsLock() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

// Accepts a host key listed for the host in either known_hosts file, records a host seen for the
// first time in the data directory's file, and refuses a key that differs from a recorded one.
common::Status CheckHostKey(ssh_session s, const std::string& address) {
  // One check at a time, so that two first connections to a host record it once.
  std::lock_guard<std::mutex> lock(KnownHostsLock());
  switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
      return common::Status::Ok();
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      return common::Status::Error("主机 " + address +
                                   " 的密钥已改变，与已记录的主机密钥不一致，拒绝连接");
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      if (ssh_session_update_known_hosts(s) != SSH_OK) {
        return common::Status::Error("无法记录主机 " + address + " 的密钥: " + ssh_get_error(s));
      }
      return common::Status::Ok();
    case SSH_KNOWN_HOSTS_ERROR:
      break;
  }
  return common::Status::Error("无法检查主机 " + address + " 的密钥: " + ssh_get_error(s));
}

common::Result<SessionPtr> Login(const TunnelRequest& r, const SSHAuthMethod& auth) {
  auto data_dir = store::EnsureDataDir();
  if (!data_dir.ok()) return data_dir.status().Wrap("SSH连接失败");
  const std::string data_known_hosts = *data_dir + platform::PathSeparator() + kKnownHostsFile;
  auto home = platform::HomeDir();
  // Without a home directory only the data directory's list is consulted.
  const std::string user_known_hosts = home.ok() ? *home + "/.ssh/known_hosts" : data_known_hosts;

  SessionPtr s(ssh_new());
  if (!s) return common::Status::Error("SSH连接失败: cannot create an SSH session");
  unsigned int port = static_cast<unsigned int>(r.ssh_port);
  long timeout = kDialTimeoutSeconds;
  int no_log = SSH_LOG_NOLOG;
  int strict = 1;
  int nodelay = 1;
  bool no_config = false;
  // AES-GCM first: processors with AES instructions move data through it fastest.
  const char* ciphers =
      "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
      "aes128-ctr,aes192-ctr,aes256-ctr";
  // The user's ssh configuration is not read: it could send the connection elsewhere.
  if (ssh_options_set(s.get(), SSH_OPTIONS_LOG_VERBOSITY, &no_log) < 0 ||
      ssh_options_set(s.get(), SSH_OPTIONS_PROCESS_CONFIG, &no_config) < 0 ||
      ssh_options_set(s.get(), SSH_OPTIONS_HOST, r.ssh_host.c_str()) < 0 ||
      ssh_options_set(s.get(), SSH_OPTIONS_PORT, &port) < 0 ||
      ssh_options_set(s.get(), SSH_OPTIONS_USER, r.ssh_user.c_str()) < 0 ||
      ssh_options_set(s.get(), SSH_OPTIONS_TIMEOUT, &timeout) < 0 ||
      ssh_options_set(s.get(), SSH_OPTIONS_NODELAY, &nodelay) < 0 ||
      ssh_options_set(s.get(), SSH_OPTIONS_CIPHERS_C_S, ciphers) < 0 ||
      ssh_options_set(s.get(), SSH_OPTIONS_CIPHERS_S_C, ciphers) < 0 ||
      ssh_options_set(s.get(), SSH_OPTIONS_STRICTHOSTKEYCHECK, &strict) < 0 ||
      ssh_options_set(s.get(), SSH_OPTIONS_KNOWNHOSTS, data_known_hosts.c_str()) < 0 ||
      ssh_options_set(s.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, user_known_hosts.c_str()) < 0) {
    return common::Status::Error(std::string("SSH连接失败: ") + ssh_get_error(s.get()));
  }
  const std::string address = SSHAddress(r.ssh_host, r.ssh_port);
  if (ssh_connect(s.get()) != SSH_OK) {
    return common::Status::Error("SSH连接失败: dial " + address + ": " + ssh_get_error(s.get()));
  }
  common::Status host_key = CheckHostKey(s.get(), address);
  if (!host_key.ok()) return host_key.Wrap("SSH连接失败");

  int rc = auth.use_password ? ssh_userauth_password(s.get(), nullptr, auth.password.c_str())
                             : ssh_userauth_publickey(s.get(), nullptr, auth.key.get());
  if (rc != SSH_AUTH_SUCCESS) {
    std::string detail = ssh_get_error(s.get());
    std::string text = std::string("unable to authenticate with ") +
                       (auth.use_password ? "a password" : "the private key");
    if (!detail.empty()) text += ": " + detail;
    return common::Status::Error("SSH连接失败: " + text);
  }
  return s;
}

// ---- forwarding ----

// One accepted local connection and its channel through the SSH server.
struct Forward {
  int fd = -1;
  int peer_port = 0;
  ssh_channel ch = nullptr;
  bool open = false;
  bool client_eof = false;
  bool eof_sent = false;
  bool remote_eof = false;
  bool failed = false;
  std::string to_remote;  // read from the local client, not yet taken by the channel
  std::string to_client;  // read from the channel, not yet written to the local client
  size_t to_client_off = 0;

  size_t PendingToClient() const { return to_client.size() - to_client_off; }
  bool Finished() const {
    if (failed) return true;
    bool remote_done = remote_eof || (open && ssh_channel_is_closed(ch));
    return remote_done && PendingToClient() == 0;
  }
};

class Tunnel {
 public:
  Tunnel(SessionPtr session, int listen_fd, int wake_fd, int local_port, std::string target_host,
         int target_port)
      : session_(std::move(session)),
        listen_fd_(listen_fd),
        wake_fd_(wake_fd),
        local_port_(local_port),
        target_host_(std::move(target_host)),
        target_port_(target_port) {}
  ~Tunnel() {
    Stop();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }

  // Wakes the loop and waits for it: when this returns the port is closed and every forwarded
  // connection with it.
  void Stop() {
    uint64_t one = 1;
    ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    (void)ignored;
    if (thread_.joinable()) thread_.join();
  }

  int local_port() const { return local_port_; }

 private:
  void Run();
  void AcceptAll();
  bool Service(Forward& f, char* buf);
  void Close(Forward& f);

  SessionPtr session_;
  int listen_fd_;
  int wake_fd_;
  const int local_port_;
  const std::string target_host_;
  const int target_port_;
  std::list<Forward> forwards_;  // only the loop thread touches these
  std::thread thread_;
};

void Tunnel::AcceptAll() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // nothing more to accept now; a lasting failure is retried at the next wake
    }
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ssh_channel ch = ssh_channel_new(session_.get());
    if (ch == nullptr) {
      ::close(fd);
      continue;
    }
    Forward f;
    f.fd = fd;
    f.peer_port = ntohs(peer.sin_port);
    f.ch = ch;
    forwards_.push_back(std::move(f));
  }
}

// Moves what it can in both directions without blocking; returns whether anything moved.
bool Tunnel::Service(Forward& f, char* buf) {
  if (f.failed) return false;
  if (!f.open) {
    int rc = ssh_channel_open_forward(f.ch, target_host_.c_str(), target_port_, "127.0.0.1",
                                      f.peer_port);
    if (rc == SSH_AGAIN) return false;
    if (rc != SSH_OK) {
      // The server refused the target: the local connection is closed at once.
      f.failed = true;
      return false;
    }
    f.open = true;
  }
  bool moved = false;

  // Local client to the channel, within the window the server granted.
  if (!f.client_eof && f.to_remote.empty()) {
    uint32_t window = ssh_channel_window_size(f.ch);
    if (window > 0) {
      ssize_t n = ::recv(f.fd, buf, std::min<size_t>(kChunk, window), 0);
      if (n > 0) {
        f.to_remote.assign(buf, static_cast<size_t>(n));
        moved = true;
      } else if (n == 0) {
        f.client_eof = true;
        moved = true;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        f.failed = true;
        return moved;
      }
    }
  }
  if (!f.to_remote.empty()) {
    int n = ssh_channel_write(f.ch, f.to_remote.data(), static_cast<uint32_t>(f.to_remote.size()));
    if (n == SSH_ERROR) {
      f.failed = true;
      return moved;
    }
    if (n > 0) {
      f.to_remote.erase(0, static_cast<size_t>(n));
      moved = true;
    }
  }
  if (f.client_eof && f.to_remote.empty() && !f.eof_sent) {
    ssh_channel_send_eof(f.ch);
    f.eof_sent = true;
  }

  // Channel to the local client.
  while (!f.remote_eof && f.PendingToClient() < kMaxPendingToClient) {
    int n = ssh_channel_read_nonblocking(f.ch, buf, kChunk, 0);
    if (n > 0) {
      f.to_client.append(buf, static_cast<size_t>(n));
      moved = true;
      continue;
    }
    if (n == SSH_EOF || (n == 0 && ssh_channel_is_eof(f.ch))) {
      f.remote_eof = true;
      moved = true;
    } else if (n < 0) {
      f.failed = true;
      return moved;
    }
    break;
  }
  if (f.PendingToClient() > 0) {
    ssize_t n =
        ::send(f.fd, f.to_client.data() + f.to_client_off, f.PendingToClient(), MSG_NOSIGNAL);
    if (n > 0) {
      f.to_client_off += static_cast<size_t>(n);
      if (f.to_client_off == f.to_client.size()) {
        f.to_client.clear();
        f.to_client_off = 0;
      } else if (f.to_client_off > kMaxPendingToClient) {
        f.to_client.erase(0, f.to_client_off);
        f.to_client_off = 0;
      }
      moved = true;
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      f.failed = true;
    }
  }
  return moved;
}

void Tunnel::Close(Forward& f) {
  if (f.ch != nullptr) ssh_channel_free(f.ch);  // closes the channel if it is still open
  f.ch = nullptr;
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
}

void Tunnel::Run() {
  ssh_session s = session_.get();
  ssh_set_blocking(s, 0);
  // The event pumps the session's packets when its socket is ready; channel reads and writes
  // then find their data buffered.
  ssh_event event = ssh_event_new();
  if (event != nullptr) ssh_event_add_session(event, s);
  std::vector<pollfd> pfds;
  std::vector<char> buf(kChunk);

  for (;;) {
    pfds.clear();
    pfds.push_back({wake_fd_, POLLIN, 0});
    pfds.push_back({listen_fd_, POLLIN, 0});
    short ssh_events = POLLIN;
    if (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) ssh_events |= POLLOUT;
    pfds.push_back({ssh_get_fd(s), ssh_events, 0});
    for (const Forward& f : forwards_) {
      short ev = 0;
      if (f.open && !f.client_eof && f.to_remote.empty() && ssh_channel_window_size(f.ch) > 0) {
        ev |= POLLIN;
      }
      if (f.PendingToClient() > 0) ev |= POLLOUT;
      pfds.push_back({f.fd, ev, 0});
    }
    int ready = ::poll(pfds.data(), pfds.size(), kPollMillis);
    if (ready < 0 && errno != EINTR) break;
    if (pfds[0].revents != 0) break;  // stopped
    if (pfds[2].revents != 0 && event != nullptr) ssh_event_dopoll(event, 0);
    if (!ssh_is_connected(s)) break;  // the SSH server went away
    if (pfds[1].revents & POLLIN) AcceptAll();

    // Data pumped for one channel may arrive while serving another, so go round until a full
    // pass moves nothing (bounded, so a busy stream still lets the loop see a stop).
    for (int pass = 0; pass < 64; ++pass) {
      bool moved = false;
      for (Forward& f : forwards_) moved |= Service(f, buf.data());
      if (!moved) break;
    }
    for (auto it = forwards_.begin(); it != forwards_.end();) {
      if (it->Finished()) {
        Close(*it);
        it = forwards_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Leaving: the port refuses from now on and every forwarded connection ends.
  ::close(listen_fd_);
  listen_fd_ = -1;
  for (Forward& f : forwards_) Close(f);
  forwards_.clear();
  if (event != nullptr) {
    ssh_event_remove_session(event, s);
    ssh_event_free(event);
  }
  session_.reset();
}

// ---- the registry ----

struct TunnelRegistry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Tunnel>> tunnels;  // guarded by mu; key: port in decimal
};

TunnelRegistry& Registry() {
  static TunnelRegistry* r = new TunnelRegistry;
  return *r;
}

}  // namespace

std::vector<std::string> DefaultSSHKeyPaths() {
  auto home = platform::HomeDir();
  if (!home.ok()) return {};
  std::vector<std::string> paths;
  for (const char* name :
       {"id_rsa", "id_ecdsa", "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk", "id_xmss", "id_dsa"}) {
    paths.push_back(*home + "/.ssh/" + name);
  }
  return paths;
}

std::string ExpandSSHKeyPath(const std::string& path) {
  if (path != "~" && path.rfind("~/", 0) != 0) return path;
  auto home = platform::HomeDir();
  if (!home.ok()) return path;
  if (path == "~") return *home;
  return *home + "/" + path.substr(2);
}

common::Result<SSHAuthMethod> SSHAuthMethods(const std::string& password,
                                             const std::string& key_path) {
  if (common::Status s = platform::ssh_client_library.Load(); !s.ok()) return s;
  SSHAuthMethod method;
  if (!common::TrimSpace(password).empty()) {
    method.use_password = true;
    method.password = password;
    return method;
  }
  const bool explicit_path = !common::TrimSpace(key_path).empty();
  const std::vector<std::string> candidates =
      explicit_path ? std::vector<std::string>{ExpandSSHKeyPath(key_path)} : DefaultSSHKeyPaths();
  std::vector<std::string> notes;
  for (const std::string& path : candidates) {
    auto text = ReadKeyFile(path);
    if (!text.ok()) {
      if (explicit_path) return text.status().Wrap("无法读取SSH密钥");
      continue;
    }
    auto key = ParsePrivateKey(*text);
    if (!key.ok()) {
      if (explicit_path) return key.status().Wrap("SSH密钥解析失败");
      notes.push_back(path + ": " + key.status().message());
      continue;
    }
    method.key_path = path;
    method.key = std::move(*key);
    return method;
  }
  if (!notes.empty()) {
    std::string joined;
    for (const std::string& n : notes) joined += (joined.empty() ? "" : "; ") + n;
    return common::Status::Error("未找到可用的默认SSH密钥: " + joined);
  }
  return common::Status::Error("必须提供SSH密码或可用的SSH密钥路径");
}

std::string SSHAddress(const std::string& host, int port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

common::Result<int> StartSSHTunnel(const TunnelRequest& request) {
  auto auth = SSHAuthMethods(request.ssh_password, request.ssh_key);
  if (!auth.ok()) return auth.status();
  auto session = Login(request, *auth);
  if (!session.ok()) return session.status();

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return common::Status::Error("无法创建本地端口: " + ErrnoText(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    ::close(fd);
    return common::Status::Error("无法创建本地端口: listen tcp 127.0.0.1:0: " + ErrnoText(err));
  }
  const int local_port = ntohs(addr.sin_port);
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    int err = errno;
    ::close(fd);
    return common::Status::Error("无法创建本地端口: " + ErrnoText(err));
  }
  auto tunnel = std::make_shared<Tunnel>(std::move(*session), fd, wake, local_port,
                                         request.target_host, request.target_port);
  try {
    tunnel->Start();
  } catch (const std::system_error& e) {
    return common::Status::Error(std::string("无法创建本地端口: ") + e.what());
  }
  std::lock_guard<std::mutex> lock(Registry().mu);
  Registry().tunnels[std::to_string(local_port)] = std::move(tunnel);
  return local_port;
}

void StopSSHTunnel(int local_port) {
  if (local_port == 0) return;
  std::shared_ptr<Tunnel> tunnel;
  {
    std::lock_guard<std::mutex> lock(Registry().mu);
    auto it = Registry().tunnels.find(std::to_string(local_port));
    if (it == Registry().tunnels.end()) return;
    tunnel = std::move(it->second);
    Registry().tunnels.erase(it);
  }
  tunnel->Stop();
}

int CloseAllTunnels() {
  std::map<std::string, std::shared_ptr<Tunnel>> taken;
  {
    std::lock_guard<std::mutex> lock(Registry().mu);
    taken.swap(Registry().tunnels);
  }
  for (auto& [port, tunnel] : taken) tunnel->Stop();
  return static_cast<int>(taken.size());
}

int TunnelCount() {
  std::lock_guard<std::mutex> lock(Registry().mu);
  return static_cast<int>(Registry().tunnels.size());
}

bool TunnelRegistered(int local_port) {
  std::lock_guard<std::mutex> lock(Registry().mu);
  return Registry().tunnels.count(std::to_string(local_port)) > 0;
}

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
  return "";
}

}  // namespace connection
