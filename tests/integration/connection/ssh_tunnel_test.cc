// SSH tunnels against the test bed's OpenSSH server: the choice of login, host-key checks,
// forwarding, stop and shutdown, and MariaDB and PostgreSQL reached through a tunnel by the
// test and connect handlers. Each test gets a HOME and a data directory of its own.
#include "connection/ssh_tunnel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "catalog/handlers.h"
#include "common/crypto.h"
#include "common/stop_signal.h"
#include "connection/connection.h"
#include "connection/handlers.h"
#include "connection/registry.h"
#include "http_client.h"
#include "shell/lifecycle.h"
#include "testing.h"

namespace connection {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::TempDir;
using testing_support::TestEnv;

// An unset variable yields an empty string.
std::string Env(const char* name) { return TestEnv(name).value_or(""); }

// Creates the missing parent directories first. The temporary stream writes the bytes as given
// (binary mode) and is flushed and closed at the end of the statement.
void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Slurp(const std::string& path) { return testing_support::ReadFile(path); }

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A connected socket to 127.0.0.1:port, or -1 (errno set) when the connection is refused.
int Dial(int port) {
  // SOCK_CLOEXEC keeps this descriptor from being inherited by the ssh-keygen child started
  // through system() later on.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // errno is saved across close, so callers see connect's own error; the tests compare it with
    // ECONNREFUSED.
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  // This 10 s receive timeout is what bounds RecvN when data stops arriving.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Loops over partial sends until everything has been sent. MSG_NOSIGNAL makes a closed peer
// produce an error return instead of SIGPIPE.
bool SendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly n bytes; fewer when the peer closes or 10 s pass without data.
std::string RecvN(int fd, size_t n) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    // The request is capped at the bytes still missing, so data that follows n is never consumed.
    ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// Whether the peer has closed: recv sees the end (or a reset) within a few seconds.
bool ClosedByPeer(int fd) {
  // No event within 5 s counts as still open. Once readable, a non-blocking recv returning 0 (EOF)
  // or -1 (for example a reset) means closed; a byte of pending data means not closed.
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) <= 0) return false;
  char c;
  return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Echoes every byte back on each accepted connection, one thread per connection.
class EchoServer {
 public:
  // Port 0 lets the kernel choose; getsockname then reads back the chosen port. A fixed port lets
  // a test bring the server up on a port reserved earlier, and SO_REUSEADDR allows that rebinding.
  explicit EchoServer(int port = 0) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(port);
    socklen_t len = sizeof a;
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 64);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] {
      for (;;) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        std::lock_guard<std::mutex> lock(mu_);
        fds_.push_back(fd);
        workers_.emplace_back([fd] {
          char buf[65536];
          for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (!SendAll(fd, std::string(buf, static_cast<size_t>(n)))) break;
          }
          // Half-closing after the client's EOF passes that EOF back, so the client's reader also
          // sees the end.
          shutdown(fd, SHUT_WR);
        });
      }
    });
  }
  // Shutting down the listener makes accept fail so the thread can be joined; every connection is
  // then shut down so each worker's recv returns and the worker can be joined; descriptors are
  // closed last.
  ~EchoServer() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    accept_.join();
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    for (auto& t : workers_) t.join();
    for (int fd : fds_) close(fd);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread accept_;
  std::mutex mu_;
  std::vector<int> fds_;
  std::vector<std::thread> workers_;
};

class SSHTunnelTest : public ::testing::Test {
 protected:
  // Each test gets its own HOME and APPDATA, so the default key lookup, the user's known_hosts and
  // the data directory's known_hosts all resolve inside temporary directories.
  void SetUp() override {
    TL_REQUIRE_ENV(ssh_port, "TL_TEST_SSH_PORT");
    ssh_port_ = std::stoi(ssh_port);
    home_ = std::make_unique<TempDir>();
    appdata_ = std::make_unique<TempDir>();
    setenv("HOME", home_->path().c_str(), 1);
    setenv("APPDATA", appdata_->path().c_str(), 1);
  }
  void TearDown() override {
    // CloseAllTunnels returns how many tunnels were still running; anything above zero means the
    // test leaked one.
    EXPECT_EQ(CloseAllTunnels(), 0) << "a test left a tunnel running";
    CloseAllPools();
  }

  std::string Home() const { return home_->path(); }
  std::string DataKnownHosts() const { return appdata_->path() + "/db-tarnlight/known_hosts"; }

  // A request with no credentials set; the callers fill in a password or a key.
  TunnelRequest Request(int target_port) const {
    TunnelRequest r;
    r.ssh_host = Env("TL_TEST_SSH_HOST");
    r.ssh_port = ssh_port_;
    r.ssh_user = Env("TL_TEST_SSH_USER");
    r.target_host = "127.0.0.1";
    r.target_port = target_port;
    return r;
  }
  TunnelRequest PasswordRequest(int target_port) const {
    TunnelRequest r = Request(target_port);
    r.ssh_password = Env("TL_TEST_SSH_PASSWORD");
    return r;
  }

  // The host key as known_hosts writes it: "<type> <base64>".
  static std::string HostKey() {
    // Keeps only the first two whitespace-separated fields of the .pub file (type and base64),
    // dropping the trailing comment.
    std::istringstream in(Slurp(Env("TL_TEST_SSH_HOST_KEY_PUB")));
    std::string type, b64;
    in >> type >> b64;
    return type + " " + b64;
  }
  static std::string OtherKey() {  // an Ed25519 key that is not the host's
    std::istringstream in(Slurp(Env("TL_TEST_SSH_KEY") + ".pub"));
    std::string type, b64;
    in >> type >> b64;
    return type + " " + b64;
  }

  // Sends data through the tunnel and expects it echoed back whole.
  static void ExpectEcho(int local_port, const std::string& data) {
    int fd = Dial(local_port);
    ASSERT_GE(fd, 0) << strerror(errno);
    ASSERT_TRUE(SendAll(fd, data));
    EXPECT_TRUE(RecvN(fd, data.size()) == data);
    close(fd);
  }

  int ssh_port_ = 0;
  std::unique_ptr<TempDir> home_, appdata_;
};

TEST_F(SSHTunnelTest, KeyPathsExpandAgainstTheHomeDirectory) {
  EXPECT_EQ(ExpandSSHKeyPath("~"), Home());
  EXPECT_EQ(ExpandSSHKeyPath("~/.ssh/work_key"), Home() + "/.ssh/work_key");
  // Only a bare "~" or a "~/" prefix is expanded. Backslash separators, ~user, a tilde inside the
  // path, relative paths and the empty string all come back unchanged.
  for (const char* same : {"~\\.ssh\\k", "~other/k", "/abs/~/k", "rel/k", ""}) {
    EXPECT_EQ(ExpandSSHKeyPath(same), same);
  }
  // The default key files, in the order they are tried.
  const std::vector<std::string> want = {"id_rsa",        "id_ecdsa", "id_ecdsa_sk", "id_ed25519",
                                         "id_ed25519_sk", "id_xmss",  "id_dsa"};
  std::vector<std::string> got = DefaultSSHKeyPaths();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], Home() + "/.ssh/" + want[i]);

  // IPv6 literals are bracketed so that the port separator stays unambiguous.
  EXPECT_EQ(SSHAddress("::1", 22), "[::1]:22");
  EXPECT_EQ(SSHAddress("127.0.0.1", 2222), "127.0.0.1:2222");
  EXPECT_EQ(SSHAddress("db.example", 22), "db.example:22");
}

// Which login each combination of password, key path and default key files gives.
TEST_F(SSHTunnelTest, LoginChoice) {
  const std::string ed25519 = Slurp(Env("TL_TEST_SSH_KEY"));
  const std::string rsa = Slurp(Env("TL_TEST_SSH_RSA_KEY"));
  const std::string protected_key = Slurp(Env("TL_TEST_SSH_PASSPHRASE_KEY"));
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // under HOME; "<dir>" makes a folder
    std::string password, key_path;
    std::string want_key;    // file chosen (relative to HOME), "<password>", or empty on failure
    std::string want_error;  // "{H}" stands for HOME
  };
  const std::string kDir = "<dir>";
  const Case cases[] = {
      {"password wins over a key path, which is not read",
       {},
       "secret",
       "/nonexistent/key",
       "<password>",
       ""},
      {"password of blanks counts as none", {}, "  ", "", "", "必须提供SSH密码或可用的SSH密钥路径"},
      {"explicit ~/ path",
       {{".ssh/work_key", ed25519}},
       "",
       "~/.ssh/work_key",
       ".ssh/work_key",
       ""},
      {"explicit RSA key", {{"k/rsa", rsa}}, "", "{H}/k/rsa", "k/rsa", ""},
      {"explicit missing key",
       {},
       "",
       "~/.ssh/work_key",
       "",
       "无法读取SSH密钥: open {H}/.ssh/work_key: No such file or directory"},
      {"explicit unreadable key",
       {{".ssh/k", kDir}},
       "",
       "~/.ssh/k",
       "",
       "无法读取SSH密钥: read {H}/.ssh/k: Is a directory"},
      {"explicit garbage key",
       {{"g", "not a key\n"}},
       "",
       "~/g",
       "",
       "SSH密钥解析失败: no private key in a supported format"},
      {"explicit passphrase-protected key",
       {{"p", protected_key}},
       "",
       "~/p",
       "",
       "SSH密钥解析失败: private key is protected by a passphrase"},
      {"default: unreadable id_rsa is skipped, id_ed25519 is used",
       {{".ssh/id_rsa", kDir}, {".ssh/id_ed25519", ed25519}},
       "",
       "",
       ".ssh/id_ed25519",
       ""},
      {"default: the first that parses wins",
       {{".ssh/id_rsa", rsa}, {".ssh/id_ed25519", ed25519}},
       "",
       " ",
       ".ssh/id_rsa",
       ""},
      {"default: garbage id_rsa and nothing else",
       {{".ssh/id_rsa", "garbage"}},
       "",
       "",
       "",
       "未找到可用的默认SSH密钥: {H}/.ssh/id_rsa: no private key in a supported format"},
      {"default: every parse failure is noted",
       {{".ssh/id_rsa", "garbage"}, {".ssh/id_dsa", kDir}, {".ssh/id_ecdsa", protected_key}},
       "",
       "",
       "",
       "未找到可用的默认SSH密钥: {H}/.ssh/id_rsa: no private key in a supported format; "
       "{H}/.ssh/id_ecdsa: private key is protected by a passphrase"},
      {"default: nothing readable",
       {{".ssh/id_rsa", kDir}},
       "",
       "",
       "",
       "必须提供SSH密码或可用的SSH密钥路径"},
      {"no .ssh at all", {}, "", "", "", "必须提供SSH密码或可用的SSH密钥路径"},
  };
  // Each case gets a fresh HOME, so files written for one case cannot influence another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    // Replaces every occurrence of "{H}", not just the first, in both key paths and expected
    // messages.
    auto sub = [&](std::string s) {
      for (size_t at; (at = s.find("{H}")) != std::string::npos;) s.replace(at, 3, home.path());
      return s;
    };
    for (const auto& [rel, text] : c.files) {
      // A directory at the key path can be opened but not read, which produces the "Is a
      // directory" read failure.
      if (text == kDir) {
        fs::create_directories(home.path() + "/" + rel);
      } else {
        WriteFile(home.path() + "/" + rel, text);
      }
    }
    auto method = SSHAuthMethods(c.password, sub(c.key_path));
    // Read failures of default keys are skipped silently, while parse failures are listed. So
    // "nothing readable" gets the generic message, but a garbage id_rsa is named in the error.
    if (!c.want_error.empty()) {
      ASSERT_FALSE(method.ok());
      EXPECT_EQ(method.status().message(), sub(c.want_error));
      continue;
    }
    ASSERT_TRUE(method.ok()) << method.status().message();
    if (c.want_key == "<password>") {
      EXPECT_TRUE(method->use_password);
      EXPECT_EQ(method->password, c.password);
    } else {
      EXPECT_FALSE(method->use_password);
      EXPECT_EQ(method->key_path, home.path() + "/" + c.want_key);
      EXPECT_NE(method->key, nullptr);
    }
  }
}

// Each way of logging in reaches the target; each failure leaves no tunnel behind.
TEST_F(SSHTunnelTest, LoginsAgainstTheServer) {
  // HOME gets a garbage id_rsa, a directory in place of id_ecdsa and a valid id_ed25519, so the
  // default-key case must skip the first two.
  EchoServer echo;
  WriteFile(Home() + "/.ssh/id_rsa", "garbage");
  fs::create_directories(Home() + "/.ssh/id_ecdsa");  // unreadable
  WriteFile(Home() + "/.ssh/id_ed25519", Slurp(Env("TL_TEST_SSH_KEY")));
  struct Case {
    const char* name;
    std::string password, key;
    std::string error_prefix;  // empty: the login succeeds
  };
  const Case cases[] = {
      {"password", Env("TL_TEST_SSH_PASSWORD"), "", ""},
      {"Ed25519 key", "", Env("TL_TEST_SSH_KEY"), ""},
      {"RSA key", "", Env("TL_TEST_SSH_RSA_KEY"), ""},
      {"default keys: garbage and unreadable skipped, Ed25519 used", "", "", ""},
      {"wrong password", "wrong-password", Env("TL_TEST_SSH_KEY"),
       "SSH连接失败: unable to authenticate with a password"},
      {"passphrase-protected key", "", Env("TL_TEST_SSH_PASSPHRASE_KEY"), "SSH密钥解析失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelRequest r = Request(echo.port());
    r.ssh_password = c.password;
    r.ssh_key = c.key;
    auto port = StartSSHTunnel(r);
    if (!c.error_prefix.empty()) {
      ASSERT_FALSE(port.ok());
      // rfind(prefix, 0) == 0 is a prefix test: it only matches at position 0.
      EXPECT_EQ(port.status().message().rfind(c.error_prefix, 0), 0u) << port.status().message();
      // A failed login must not leave a tunnel registered.
      EXPECT_EQ(TunnelCount(), 0);
      continue;
    }
    ASSERT_TRUE(port.ok()) << port.status().message();
    EXPECT_TRUE(TunnelRegistered(*port));
    ExpectEcho(*port, "hello through " + std::string(c.name));
    StopSSHTunnel(*port);
    EXPECT_FALSE(TunnelRegistered(*port));
  }
  // The password never reaches a message.
  TunnelRequest r = Request(echo.port());
  // A distinctive suffix makes any leak of the password into the message detectable.
  r.ssh_password = "wrong-password-9f2";
  auto bad = StartSSHTunnel(r);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message().find("9f2"), std::string::npos);
}

TEST_F(SSHTunnelTest, DialFailuresAndTheTenSecondLimit) {
  // Nothing listens: refused at once.
  int closed_port = testing_support::FreePort();
  // The target port does not matter here; the dial to the SSH server fails first.
  TunnelRequest r = PasswordRequest(1);
  r.ssh_port = closed_port;
  auto refused = StartSSHTunnel(r);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message().rfind(
                "SSH连接失败: dial 127.0.0.1:" + std::to_string(closed_port) + ": ", 0),
            0u)
      << refused.status().message();

  // A server that accepts the TCP connection and never answers: given up after 10 seconds.
  int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // This socket listens but never accepts. The kernel still completes the TCP handshake into the
  // backlog, so the client connects and then waits for an SSH greeting that never comes.
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(silent, 4), 0);
  getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  r.ssh_port = ntohs(a.sin_port);
  auto t0 = std::chrono::steady_clock::now();
  auto timed_out = StartSSHTunnel(r);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  close(silent);
  ASSERT_FALSE(timed_out.ok());
  EXPECT_EQ(timed_out.status().message().rfind("SSH连接失败: ", 0), 0u);
  // Allows a 9 to 15 s window around the 10 s limit.
  EXPECT_GE(seconds, 9.0);
  EXPECT_LT(seconds, 15.0);
  EXPECT_EQ(TunnelCount(), 0);
}

TEST_F(SSHTunnelTest, HostKeysAreRecordedOnFirstUseAndCheckedAfter) {
  EchoServer echo;
  // known_hosts form "[host]:port", which is also what the data file is expected to contain.
  const std::string host = "[" + Env("TL_TEST_SSH_HOST") + "]:" + std::to_string(ssh_port_);
  ASSERT_FALSE(fs::exists(DataKnownHosts()));

  // First use: trusted and recorded in the data directory.
  auto first = StartSSHTunnel(PasswordRequest(echo.port()));
  ASSERT_TRUE(first.ok()) << first.status().message();
  StopSSHTunnel(*first);
  const std::string recorded = Slurp(DataKnownHosts());
  // The file holds exactly one line: the host followed by the server's key.
  EXPECT_EQ(recorded, host + " " + HostKey() + "\n");

  // Same key: accepted, nothing added.
  auto second = StartSSHTunnel(PasswordRequest(echo.port()));
  ASSERT_TRUE(second.ok()) << second.status().message();
  StopSSHTunnel(*second);
  EXPECT_EQ(Slurp(DataKnownHosts()), recorded);

  // A different key recorded for the host: refused, naming the host; nothing left running.
  WriteFile(DataKnownHosts(), host + " " + OtherKey() + "\n");
  auto changed = StartSSHTunnel(PasswordRequest(echo.port()));
  ASSERT_FALSE(changed.ok());
  const std::string msg = changed.status().message();
  EXPECT_EQ(msg.rfind("SSH连接失败: ", 0), 0u) << msg;
  EXPECT_NE(msg.find(Env("TL_TEST_SSH_HOST") + ":" + std::to_string(ssh_port_)), std::string::npos)
      << msg;
  EXPECT_NE(msg.find("密钥已改变"), std::string::npos) << msg;
  EXPECT_EQ(TunnelCount(), 0);
  // The refusal leaves the recorded line unchanged; the changed key is not written over it.
  EXPECT_EQ(Slurp(DataKnownHosts()), host + " " + OtherKey() + "\n");

  // The user's own known_hosts lists the right key (hashed, as ssh-keygen -H writes it): the
  // host is accepted from that list and the data directory's file is left alone.
  WriteFile(Home() + "/.ssh/known_hosts", host + " " + HostKey() + "\n");
  // ssh-keygen -H hashes the host names in place; hashed lines start with "|1|", which the next
  // assertion checks.
  ASSERT_EQ(system(("ssh-keygen -q -H -f " + Home() + "/.ssh/known_hosts >/dev/null 2>&1").c_str()),
            0);
  ASSERT_EQ(Slurp(Home() + "/.ssh/known_hosts").rfind("|1|", 0), 0u);
  auto listed = StartSSHTunnel(PasswordRequest(echo.port()));
  ASSERT_TRUE(listed.ok()) << listed.status().message();
  ExpectEcho(*listed, "known");
  StopSSHTunnel(*listed);
  // The user's list accepted the host even though the data file holds a different key, and the
  // data file was not rewritten.
  EXPECT_EQ(Slurp(DataKnownHosts()), host + " " + OtherKey() + "\n");

  // The user's list with a different key and nothing in the data directory: refused too.
  fs::remove(DataKnownHosts());
  WriteFile(Home() + "/.ssh/known_hosts", host + " " + OtherKey() + "\n");
  auto user_changed = StartSSHTunnel(PasswordRequest(echo.port()));
  ASSERT_FALSE(user_changed.ok());
  EXPECT_NE(user_changed.status().message().find("密钥已改变"), std::string::npos);
  // A refusal records nothing in the data directory.
  EXPECT_FALSE(fs::exists(DataKnownHosts()));
}

TEST_F(SSHTunnelTest, IPv6HostInBrackets) {
  TL_REQUIRE_ENV(host6, "TL_TEST_SSH_HOST6");
  EchoServer echo;
  TunnelRequest r = PasswordRequest(echo.port());
  r.ssh_host = host6;
  auto port = StartSSHTunnel(r);
  ASSERT_TRUE(port.ok()) << port.status().message();
  ExpectEcho(*port, "over ::1");
  StopSSHTunnel(*port);
  // The recorded line starts with the bracketed IPv6 host, its port and a space.
  EXPECT_EQ(Slurp(DataKnownHosts()).rfind("[" + host6 + "]:" + std::to_string(ssh_port_) + " ", 0),
            0u);

  // A refused IPv6 dial names the address in brackets.
  r.ssh_port = testing_support::FreePort();
  auto refused = StartSSHTunnel(r);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("[::1]:" + std::to_string(r.ssh_port)),
            std::string::npos)
      << refused.status().message();
}

// Many connections at once, large transfers both ways, a refused target, and stop.
TEST_F(SSHTunnelTest, ForwardsManyConnectionsAndStopClosesThem) {
  EchoServer echo;
  auto port = StartSSHTunnel(PasswordRequest(echo.port()));
  ASSERT_TRUE(port.ok()) << port.status().message();

  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&, i] {
      // Each client sends 3 MiB + i bytes of its own letter (i = 2 gives 3145730 bytes of 'c'),
      // with every 4093rd byte varied so that reordered or mixed-up chunks would not compare
      // equal.
      std::string data(3 * 1024 * 1024 + i, static_cast<char>('a' + i));
      for (size_t j = 0; j < data.size(); j += 4093) data[j] = static_cast<char>(j * 7 + i);
      int fd = Dial(*port);
      if (fd < 0) return;
      // Sending runs on its own thread while this one reads. Sending everything first could stall:
      // the echo side blocks writing back to a client that is not reading, stops reading in turn,
      // and the client's send never finishes.
      std::thread writer([&] { SendAll(fd, data); });
      std::string back = RecvN(fd, data.size());
      writer.join();
      close(fd);
      if (back == data) ++good;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(good.load(), 8);

  // Open connections end when the tunnel stops, and the port refuses from then on.
  int a = Dial(*port), b = Dial(*port);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(SendAll(a, "ping"));
  // The round trip shows that a was forwarded before the stop; b has only been accepted.
  EXPECT_EQ(RecvN(a, 4), "ping");
  StopSSHTunnel(*port);
  EXPECT_TRUE(ClosedByPeer(a));
  EXPECT_TRUE(ClosedByPeer(b));
  close(a);
  close(b);
  // Dial returns -1 with errno left at connect's error.
  EXPECT_EQ(Dial(*port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);

  // Stopping again, or stopping 0, is harmless.
  StopSSHTunnel(*port);
  StopSSHTunnel(0);
  EXPECT_EQ(TunnelCount(), 0);
}

TEST_F(SSHTunnelTest, RefusedTargetClosesOnlyThatConnection) {
  // FreePort reserves a port where nothing listens yet.
  int target = testing_support::FreePort();  // nothing listens there yet
  auto port = StartSSHTunnel(PasswordRequest(target));
  ASSERT_TRUE(port.ok()) << port.status().message();
  int fd = Dial(*port);
  ASSERT_GE(fd, 0);
  // The tunnel accepts locally, fails to reach the target, and closes only that local connection;
  // the tunnel itself stays up.
  EXPECT_TRUE(ClosedByPeer(fd));
  close(fd);
  // Binds exactly the port the tunnel forwards to.
  EchoServer echo(target);  // the target comes up: the same tunnel serves it
  ExpectEcho(*port, "now it answers");
  StopSSHTunnel(*port);
}

// At shutdown pools stop the tunnels they own; the tunnels left over are counted.
TEST_F(SSHTunnelTest, PoolsOwnTunnelsAndShutdownCountsTheRest) {
  TL_REQUIRE_ENV(my_port, "TL_TEST_MYSQL_PORT");
  common::StopSignal stop;
  shell::StartBackgroundWork(std::chrono::seconds(300), stop);  // installs the tunnel stopper

  auto owned = StartSSHTunnel(PasswordRequest(std::stoi(my_port)));
  ASSERT_TRUE(owned.ok()) << owned.status().message();
  // A MySQL DSN with an empty database, pointing at the tunnel's local port.
  const std::string dsn = BuildSSHDSN(common::DbKind::kMySQL, Env("TL_TEST_MYSQL_USER"),
                                      Env("TL_TEST_MYSQL_PASSWORD"), "", *owned);
  auto handle = GetConnection(common::DbKind::kMySQL, dsn);
  ASSERT_TRUE(handle.ok()) << handle.status().message();
  auto one = (*handle)->Query("SELECT 1");
  ASSERT_TRUE(one.ok()) << one.status().message();
  AttachTunnelToPool(dsn, *owned);

  EchoServer echo;
  auto loose1 = StartSSHTunnel(PasswordRequest(echo.port()));
  auto loose2 = StartSSHTunnel(PasswordRequest(echo.port()));
  ASSERT_TRUE(loose1.ok() && loose2.ok());
  // The owned tunnel plus the two loose ones.
  EXPECT_EQ(TunnelCount(), 3);

  stop.Fire();
  shell::StopBackgroundWork();
  // Drops the test's reference to the pooled handle before the connections are closed.
  handle->reset();
  shell::Closed closed = shell::CloseConnections();
  EXPECT_EQ(closed.pools, 1);
  // pools counts the closed pools; tunnels counts only the loose tunnels that were still running
  // after the pools had stopped their own.
  EXPECT_EQ(closed.tunnels, 2);  // the pool's own tunnel was stopped by the pool
  EXPECT_EQ(TunnelCount(), 0);
  // After shutdown, none of the three local ports accepts connections.
  for (int p : {*owned, *loose1, *loose2}) EXPECT_EQ(Dial(p), -1) << p;
}

// ---- the test and connect handlers through a tunnel, in this process ----

struct Backend {
  // The dbType value sent to the handlers.
  const char* kind;
  // Names the environment variables TL_TEST_<prefix>_PORT, _USER and _PASSWORD.
  const char* prefix;
};
// gtest uses this to print the parameter in failure messages.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.kind; }

class SSHHandlersTest : public SSHTunnelTest, public ::testing::WithParamInterface<Backend> {
 protected:
  // With prefix "PG" and what "PORT", this reads TL_TEST_PG_PORT.
  std::string Var(const char* what) const {
    return Env(("TL_TEST_" + std::string(GetParam().prefix) + "_" + what).c_str());
  }
  json Fields() const {
    return {{"dbType", GetParam().kind},           {"host", "127.0.0.1"},
            {"port", std::stoi(Var("PORT"))},      {"username", Var("USER")},
            {"password", Var("PASSWORD")},         {"database", ""},
            {"ssh_host", Env("TL_TEST_SSH_HOST")}, {"ssh_port", std::to_string(ssh_port_)},
            {"ssh_user", Env("TL_TEST_SSH_USER")}, {"ssh_password", Env("TL_TEST_SSH_PASSWORD")}};
  }
  // Calls the handler in-process with a JSON body. With allow_exceptions set to false, json::parse
  // returns a discarded value for a non-JSON body instead of throwing.
  static std::pair<int, json> Call(void (*handler)(const http::Request&, http::Response&),
                                   const json& body) {
    http::Request req;
    req.body = body.dump();
    req.set_header("Content-Type", "application/json");
    http::Response res;
    handler(req, res);
    return {res.status, json::parse(res.body, nullptr, false)};
  }
};

TEST_P(SSHHandlersTest, TestAndConnectThroughATunnel) {
  TL_REQUIRE_ENV(port, (std::string("TL_TEST_") + GetParam().prefix + "_PORT").c_str());
  // With this stopper, closing a pool stops its real tunnel; it is cleared again at the end of the
  // test.
  SetTunnelStopper(StopSSHTunnel);

  // Test: the version comes through the tunnel, which ends with the request.
  auto [status, body] = Call(HandleTestConnection, Fields());
  ASSERT_EQ(status, 200) << body.dump();
  EXPECT_EQ(body["message"], "测试连接成功");
  EXPECT_FALSE(body.value("version", "").empty()) << body.dump();
  // The tunnel opened for the test request has already ended.
  EXPECT_EQ(TunnelCount(), 0);

  // Failures after the tunnel started stop it.
  json bad_password = Fields();
  bad_password["password"] = "wrong";
  json no_nickname = Fields();
  json bad_key = Fields();
  bad_key["ssh_password"] = "";
  bad_key["ssh_key"] = Env("TL_TEST_SSH_PASSPHRASE_KEY");
  // With a nickname, HandleConnectDatabase gets past the nickname check and fails at the database
  // login with 500; no_nickname, which has none, expects 400.
  bad_password["nickname"] = "n";
  using Handler = void (*)(const http::Request&, http::Response&);
  const std::vector<std::tuple<Handler, json, int>> failures = {
      {&HandleTestConnection, bad_password, 500},
      {&HandleConnectDatabase, bad_password, 500},
      {&HandleConnectDatabase, no_nickname, 400},
      {&HandleTestConnection, bad_key, 500}};
  for (const auto& [handler, req, want] : failures) {
    auto [st, b] = Call(handler, req);
    EXPECT_EQ(st, want) << b.dump();
    EXPECT_EQ(TunnelCount(), 0) << b.dump();
  }

  // The database list of the connect form goes through a tunnel of its own, ended with it.
  auto [lst, lbody] = Call(catalog::HandleGetUserDatabases, Fields());
  ASSERT_EQ(lst, 200) << lbody.dump();
  EXPECT_TRUE(lbody["databases"].is_array()) << lbody.dump();
  // Only PostgreSQL is checked for a known database name, postgres.
  if (std::string(GetParam().kind) == "postgresql") {
    EXPECT_NE(std::find(lbody["databases"].begin(), lbody["databases"].end(), "postgres"),
              lbody["databases"].end())
        << lbody.dump();
  }
  EXPECT_EQ(TunnelCount(), 0);
  auto [lbad, lbad_body] = Call(catalog::HandleGetUserDatabases, bad_password);
  EXPECT_EQ(lbad, 500) << lbad_body.dump();
  EXPECT_EQ(TunnelCount(), 0);

  // Connect: the pool owns the tunnel; the DSN is the tunnel form on its port.
  json fields = Fields();
  fields["nickname"] = "via ssh";
  auto [cst, cbody] = Call(HandleConnectDatabase, fields);
  ASSERT_EQ(cst, 200) << cbody.dump();
  // The handler returns the DSN base64-encoded.
  auto dsn = common::Base64Decode(cbody["dsn"].get<std::string>());
  ASSERT_TRUE(dsn.ok());
  ASSERT_EQ(TunnelCount(), 1);
  auto entry = FindRegistryEntry(*dsn);
  ASSERT_TRUE(entry.has_value());
  ASSERT_NE(entry->tunnel_port, 0);
  EXPECT_TRUE(TunnelRegistered(entry->tunnel_port));
  const common::DbKind kind = *common::ParseDbKind(GetParam().kind);
  // The stored DSN is the tunnel form with an empty database, on the tunnel port recorded for the
  // pool.
  EXPECT_EQ(*dsn, BuildSSHDSN(kind, Var("USER"), Var("PASSWORD"), "", entry->tunnel_port));

  // A second connect with the same fields gets its own tunnel and pool.
  auto [cst2, cbody2] = Call(HandleConnectDatabase, fields);
  ASSERT_EQ(cst2, 200) << cbody2.dump();
  // Each connect gets its own tunnel port, so the two DSNs differ.
  EXPECT_NE(cbody2["dsn"], cbody["dsn"]);
  EXPECT_EQ(TunnelCount(), 2);

  // The pooled handle works through the tunnel; closing the pools stops both tunnels.
  auto h = GetConnection(kind, *dsn);
  ASSERT_TRUE(h.ok()) << h.status().message();
  EXPECT_TRUE((*h)->Ping().ok());
  // Releases the test's reference before the pools are closed.
  h->reset();
  // Closing both pools stops both of their tunnels through the stopper installed above.
  EXPECT_EQ(CloseAllPools(), 2);
  EXPECT_EQ(TunnelCount(), 0);
  EXPECT_EQ(Dial(entry->tunnel_port), -1);
  SetTunnelStopper(nullptr);
}

// The server process: tunnels of test requests and failed connects end with their requests,
// connected pools own theirs, and the closing line counts the pools and the tunnels left over.
TEST_F(SSHTunnelTest, ServerProcessLeavesOnlyPoolOwnedTunnels) {
  TL_REQUIRE_ENV(my_port, "TL_TEST_MYSQL_PORT");
  TL_REQUIRE_ENV(pg_port, "TL_TEST_PG_PORT");
  testing_support::ServerProcess::Options opts;
  // The child process gets the test's HOME, so the key files and known_hosts it uses stay within
  // the test's directory.
  opts.env["HOME"] = Home();
  testing_support::ServerProcess server(opts);
  ASSERT_TRUE(server.ready()) << server.StderrText();
  auto fields = [&](const char* kind, const char* prefix) {
    auto var = [&](const char* what) {
      return Env(("TL_TEST_" + std::string(prefix) + "_" + what).c_str());
    };
    return json{{"dbType", kind},
                {"host", "127.0.0.1"},
                {"port", var("PORT")},
                {"username", var("USER")},
                {"password", var("PASSWORD")},
                {"ssh_host", Env("TL_TEST_SSH_HOST")},
                {"ssh_port", ssh_port_},
                {"ssh_user", Env("TL_TEST_SSH_USER")},
                {"ssh_password", Env("TL_TEST_SSH_PASSWORD")}};
  };
  using endpoints_test::PostJson;
  EXPECT_EQ(PostJson(server, "/api/test-connection", fields("mysql", "MYSQL")).status, 200);
  // Connect without a nickname is rejected with 400.
  EXPECT_EQ(PostJson(server, "/api/connect", fields("postgresql", "PG")).status, 400);
  json bad = fields("mysql", "MYSQL");
  bad["password"] = "wrong";
  bad["nickname"] = "bad";
  // The nickname is present, so this connect fails at the wrong database password with 500.
  EXPECT_EQ(PostJson(server, "/api/connect", bad).status, 500);

  std::vector<int> pool_ports;
  for (auto [kind, prefix] : {std::pair{"mysql", "MYSQL"}, std::pair{"postgresql", "PG"}}) {
    json f = fields(kind, prefix);
    f["nickname"] = std::string("ssh ") + kind;
    auto a = PostJson(server, "/api/connect", f);
    ASSERT_EQ(a.status, 200) << a.raw;
    auto dsn = common::Base64Decode(a.body["dsn"].get<std::string>());
    ASSERT_TRUE(dsn.ok());
    size_t at = dsn->find("127.0.0.1");
    ASSERT_NE(at, std::string::npos) << *dsn;
    pool_ports.push_back(std::atoi(dsn->c_str() + dsn->find_first_of("0123456789", at + 9)));
    json use = {{"dbType", kind}, {"dsn", a.body["dsn"]}, {"database", ""}};
    // use-database with the returned DSN must reach the pool that the connect created.
    EXPECT_EQ(PostJson(server, "/api/use-database", use).status, 200);
  }
  for (int p : pool_ports) {
    int fd = Dial(p);
    EXPECT_GE(fd, 0) << "the pool's tunnel on " << p << " is not listening";
    if (fd >= 0) close(fd);
  }
  // Stop returns the process exit status, expected to be 0.
  EXPECT_EQ(server.Stop(), 0);
  // The test request's tunnel and the failed connect's tunnel had already ended, and both pools
  // stopped their own tunnels, so none are left over.
  EXPECT_NE(server.StderrText().find("Closed 2 database pools and 0 SSH tunnels"),
            std::string::npos)
      << server.StderrText();
}

// Names each instance by its kind, giving .../mysql and .../postgresql.
INSTANTIATE_TEST_SUITE_P(Backends, SSHHandlersTest,
                         ::testing::Values(Backend{"mysql", "MYSQL"}, Backend{"postgresql", "PG"}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
}  // namespace connection
