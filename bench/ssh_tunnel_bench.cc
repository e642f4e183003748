// What an SSH tunnel costs: a 100 MB transfer through one tunnel, and the latency of a small
// query (SELECT 1 on MariaDB and PostgreSQL) through a tunnel, each against a direct loopback
// connection and against OpenSSH's own forwarding (ssh -N -L) to the same server, in one run.
//
//   ssh_tunnel_bench [--megabytes N] [--queries N]
//
// Needs the test bed's TL_TEST_SSH_*, TL_TEST_MYSQL_* and TL_TEST_PG_* variables
// (bench/ssh_tunnel_bench.sh starts a test bed when they are missing). HOME and APPDATA are
// pointed at throw-away folders, so the host key is recorded there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "connection/ssh_tunnel.h"
#include "db/handle.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns an empty string for an unset variable.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Port 0 leaves the choice to the system when the address is bound.
sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// Binds to port 0, reads back the port the system assigned and closes the socket, so the port was
// free a moment ago and ssh -L can take it.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Returns a connected socket, or -1 after closing the socket when connect fails.
int Dial(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` bytes to every connection it accepts, then closes it.
class Source {
 public:
  // Binds an ephemeral loopback port (backlog 8) and records it before the thread starts. The
  // thread serves one connection at a time, sending bytes_ of 'x' in 256 KiB chunks. MSG_NOSIGNAL
  // turns a closed peer into an error return, which ends that connection early, and the reader
  // then sees a short count.
  explicit Source(size_t bytes) : bytes_(bytes) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    bind(listener_, reinterpret_cast<sockaddr*>(&a), len);
    listen(listener_, 8);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      std::vector<char> chunk(256 * 1024, 'x');
      for (;;) {
        int fd = accept(listener_, nullptr, nullptr);
        // accept fails once the destructor shuts the listener down, which is how the thread ends.
        if (fd < 0) return;
        size_t left = bytes_;
        while (left > 0) {
          ssize_t n = send(fd, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
          if (n <= 0) break;
          left -= static_cast<size_t>(n);
        }
        close(fd);
      }
    });
  }
  // shutdown wakes the thread blocked in accept before close and join, so join can return.
  ~Source() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  size_t bytes_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Seconds to read `bytes` bytes from a connection to port; negative on a short read.
double TimeTransfer(int port, size_t bytes) {
  // The clock starts before connect, so each figure includes setting up the connection (and, for a
  // tunnel, its forwarded channel).
  auto t0 = Clock::now();
  int fd = Dial(port);
  if (fd < 0) return -1;
  std::vector<char> buf(256 * 1024);
  size_t got = 0;
  for (;;) {
    ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  // Reads until the sender closes, then returns the time only if exactly bytes arrived: 100 MB
  // means 104,857,600 bytes.
  return got == bytes ? s : -1;
}

// OpenSSH's client forwarding 127.0.0.1:<local> to target_port, for comparison.
class OpenSSHForward {
 public:
  // The local port comes from FreePort before the fork. The child runs ssh in batch mode with no
  // host-key check and no known-hosts file, and exits when the forward cannot be set up;
  // _exit(127) is reached only if exec fails.
  explicit OpenSSHForward(int target_port) : local_(FreePort()) {
    std::string forward = std::to_string(local_) + ":127.0.0.1:" + std::to_string(target_port);
    std::string dest = Env("TL_TEST_SSH_USER") + "@" + Env("TL_TEST_SSH_HOST");
    pid_ = fork();
    if (pid_ == 0) {
      execlp("ssh", "ssh", "-N", "-q", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
             "-o", "UserKnownHostsFile=/dev/null", "-o", "ExitOnForwardFailure=yes", "-i",
             Env("TL_TEST_SSH_KEY").c_str(), "-p", Env("TL_TEST_SSH_PORT").c_str(), "-L",
             forward.c_str(), dest.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Probes the forwarded port up to 100 times, 100 ms apart (about 10 s). ready() stays false
    // when ssh never listens.
    for (int i = 0; i < 100; ++i) {
      int fd = Dial(local_);
      if (fd >= 0) {
        close(fd);
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  // Ends the ssh child and reaps it, so no process outlives the object.
  ~OpenSSHForward() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }
  int port() const { return local_; }

 private:
  int local_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

int StartTunnel(int target_port) {
  connection::TunnelRequest r;
  r.ssh_host = Env("TL_TEST_SSH_HOST");
  r.ssh_port = std::atoi(Env("TL_TEST_SSH_PORT").c_str());
  r.ssh_user = Env("TL_TEST_SSH_USER");
  r.ssh_password = Env("TL_TEST_SSH_PASSWORD");
  r.target_host = "127.0.0.1";
  r.target_port = target_port;
  auto port = connection::StartSSHTunnel(r);
  if (!port.ok()) {
    std::fprintf(stderr, "tunnel: %s\n", port.status().message().c_str());
    std::exit(1);
  }
  return *port;
}

// Mean microseconds per SELECT 1 on a pooled handle of dsn (one connection kept open), after a
// warm-up.
double QueryLatency(common::DbKind kind, const std::string& dsn, int queries) {
  auto handle = db::Open(kind, dsn, db::PoolSettings::Pooled());
  if (!handle.ok()) {
    std::fprintf(stderr, "open: %s\n", handle.status().message().c_str());
    std::exit(1);
  }
  // Twenty untimed queries open the pooled connection and warm it; their results are ignored.
  for (int i = 0; i < 20; ++i) (void)(*handle)->Query("SELECT 1");
  auto t0 = Clock::now();
  for (int i = 0; i < queries; ++i) {
    auto r = (*handle)->Query("SELECT 1");
    if (!r.ok()) {
      std::fprintf(stderr, "query: %s\n", r.status().message().c_str());
      std::exit(1);
    }
  }
  // Mean over all timed queries: 2,000 queries in 0.5 s give 250 µs. Any failing query exits the
  // process instead.
  double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / queries;
  (*handle)->Close();
  return us;
}

std::string MakeTemp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tl-ssh-bench-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer in place and returns it; the path is copied into the
  // returned string.
  return mkdtemp(tmpl.data());
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = 100;
  int queries = 2000;
  // Arguments are read in pairs, so an unknown flag also skips the word after it, and a final flag
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--megabytes") megabytes = static_cast<size_t>(std::atol(argv[i + 1]));
    if (flag == "--queries") queries = std::atoi(argv[i + 1]);
  }
  if (Env("TL_TEST_SSH_PORT").empty() || Env("TL_TEST_MYSQL_PORT").empty() ||
      Env("TL_TEST_PG_PORT").empty()) {
    std::fprintf(stderr, "TL_TEST_SSH_*, TL_TEST_MYSQL_* and TL_TEST_PG_* must be set\n");
    return 2;
  }
  const std::string home = MakeTemp(), appdata = MakeTemp();
  setenv("HOME", home.c_str(), 1);
  setenv("APPDATA", appdata.c_str(), 1);
  // With SIGPIPE ignored, writing to a closed socket returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // Line buffering makes each result line appear as soon as it is printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  // Throughput: the same source read directly, through our tunnel and through ssh -L.
  const size_t bytes = megabytes * 1024 * 1024;
  // The source exists before both tunnels, and both forward to its port, so all three transfers
  // read from the same sender.
  Source source(bytes);
  int ours = StartTunnel(source.port());
  OpenSSHForward peer(source.port());
  if (!peer.ready()) {
    std::fprintf(stderr, "ssh -L did not come up\n");
    return 1;
  }
  // The three transfers run one after another, each on its own connection.
  double direct_s = TimeTransfer(source.port(), bytes);
  double ours_s = TimeTransfer(ours, bytes);
  double peer_s = TimeTransfer(peer.port(), bytes);
  if (direct_s <= 0 || ours_s <= 0 || peer_s <= 0) {
    std::fprintf(stderr, "a transfer was cut short\n");
    return 1;
  }
  // Uses the requested megabytes, not the bytes counted. For peer_s / ours_s, a value above 1
  // means our tunnel was faster than ssh -L. direct_s / ours_s is the share of direct throughput
  // kept: 0.1 s direct against 0.4 s tunnelled prints 0.250.
  auto mbps = [&](double s) { return static_cast<double>(megabytes) / s; };
  std::printf("%zu MB transfer        direct %8.1f MB/s   tunnel %7.1f MB/s   ssh -L %7.1f MB/s\n",
              megabytes, mbps(direct_s), mbps(ours_s), mbps(peer_s));
  std::printf("  ratio tunnel/ssh -L %.2f   tunnel/direct %.3f\n", peer_s / ours_s,
              direct_s / ours_s);

  // Latency of SELECT 1, one connection each: direct, through our tunnel, through ssh -L.
  struct Server {
    const char* name;
    common::DbKind kind;
    const char* prefix;
  };
  // var builds names such as TL_TEST_MYSQL_PORT from the prefix.
  for (const Server& s : {Server{"MariaDB", common::DbKind::kMySQL, "MYSQL"},
                          Server{"PostgreSQL", common::DbKind::kPostgreSQL, "PG"}}) {
    auto var = [&](const char* what) {
      return Env(("TL_TEST_" + std::string(s.prefix) + "_" + what).c_str());
    };
    const int port = std::atoi(var("PORT").c_str());
    // The same DSN is built for each port; MariaDB gets an empty database name and PostgreSQL
    // "postgres".
    auto dsn_at = [&](int p) {
      std::string dsn =
          connection::BuildSSHDSN(s.kind, var("USER"), var("PASSWORD"),
                                  s.kind == common::DbKind::kMySQL ? "" : "postgres", p);
      return dsn;
    };
    // Each backend gets a new tunnel and a new ssh -L to its database port. forward is destroyed
    // at the end of each pass, which ends its ssh, while the tunnel is stopped explicitly below.
    int tunnel = StartTunnel(port);
    OpenSSHForward forward(port);
    if (!forward.ready()) return 1;
    double direct_us = QueryLatency(s.kind, dsn_at(port), queries);
    double tunnel_us = QueryLatency(s.kind, dsn_at(tunnel), queries);
    double peer_us = QueryLatency(s.kind, dsn_at(forward.port()), queries);
    std::printf(
        "%-10s SELECT 1   direct %7.1f us   tunnel %7.1f us   ssh -L %7.1f us   "
        "ratio tunnel/direct %.2f   tunnel/ssh -L %.2f\n",
        s.name, direct_us, tunnel_us, peer_us, tunnel_us / direct_us, tunnel_us / peer_us);
    connection::StopSSHTunnel(tunnel);
  }
  // Also closes the throughput tunnel, which was never stopped; the throw-away HOME and APPDATA
  // are removed afterwards.
  connection::CloseAllTunnels();
  std::filesystem::remove_all(home);
  std::filesystem::remove_all(appdata);
  return 0;
}
