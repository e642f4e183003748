// The pool registry against the test bed's servers. A small TCP relay stands between the pool
// and the server, so a test can make the server "go away" and come back on the same address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "connection/registry.h"
#include "connection/version_parse.h"
#include "testing.h"

namespace connection {
namespace {

// Listens on 127.0.0.1:port and relays each connection to target_port. Stop() closes the
// listener and every relayed connection, so clients see the server vanish.
class Relay {
 public:
  Relay(int port, int target_port) : target_port_(target_port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // SO_REUSEADDR lets a new Relay bind this port again right after the previous one stopped,
    // while its old connections may still linger in TIME_WAIT; the first test relies on that when
    // it brings the relay back on the same address.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(port);
    // ok_ stays false when either bind or listen fails; then no accept thread is started, and Stop
    // only shuts down and closes the listener.
    ok_ = bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          listen(listener_, 16) == 0;
    if (ok_) accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~Relay() { Stop(); }
  bool ok() const { return ok_; }

  // Safe to call twice (explicitly and again from the destructor). The order matters: the listener
  // is shut down and the accept thread joined before anything else, so no new pair can be added;
  // relayed sockets are shut down to wake every Pump, and descriptors are closed only after all
  // pumps have been joined.
  void Stop() {
    // exchange returns the previous value, so only the first caller goes on to tear down.
    if (stopped_.exchange(true)) return;
    // Shutting down a listening socket makes the accept blocked in AcceptLoop fail, which ends
    // that loop.
    shutdown(listener_, SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    close(listener_);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Shutting down both ends of every pair makes each Pump's poll report an event and its read
      // return 0 or fail, so every pump thread returns.
      for (int fd : fds_) shutdown(fd, SHUT_RDWR);
    }
    // pipes_ and fds_ are read without the lock here because the accept thread, their only writer,
    // has already been joined.
    for (auto& t : pipes_) t.join();
    for (int fd : fds_) close(fd);
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }

  // For each accepted client, a fresh connection to the target is dialed. When the target refuses,
  // only that client is dropped and accepting goes on. A connected pair is recorded and gets its
  // own Pump thread.
  void AcceptLoop() {
    for (;;) {
      int client = accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      int server = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a = Loopback(target_port_);
      if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(client);
        close(server);
        continue;
      }
      std::lock_guard<std::mutex> lock(mu_);
      // A pair accepted after Stop has set stopped_ is closed at once instead of being recorded,
      // so Stop never misses a socket it would have to shut down.
      if (stopped_) {
        close(client);
        close(server);
        return;
      }
      fds_.push_back(client);
      fds_.push_back(server);
      pipes_.emplace_back([client, server] { Pump(client, server); });
    }
  }

  // Copies bytes in both directions, waiting in poll with no timeout. EOF, an error, or a short
  // send on either side shuts down both sockets so both peers see the end; closing is left to
  // Stop. MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE in the test process.
  static void Pump(int a, int b) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[16384];
    for (;;) {
      if (poll(p, 2, -1) < 0) return;
      for (int i = 0; i < 2; ++i) {
        // revents also carries POLLHUP and POLLERR; the read that follows then returns 0 or -1 and
        // ends the pump.
        if (!p[i].revents) continue;
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n <= 0 || send(p[1 - i].fd, buf, n, MSG_NOSIGNAL) != n) {
          shutdown(a, SHUT_RDWR);
          shutdown(b, SHUT_RDWR);
          return;
        }
      }
    }
  }

  int target_port_;
  int listener_ = -1;
  bool ok_ = false;
  std::atomic<bool> stopped_{false};
  std::thread accept_thread_;
  std::mutex mu_;
  // Holds client and server descriptors in pairs, in the order they were accepted.
  std::vector<int> fds_;            // guarded by mu_ until Stop
  std::vector<std::thread> pipes_;  // guarded by mu_ until Stop
};

// An unset variable yields an empty string, so the DSN helpers below still build a string.
std::string Env(const char* name) { return testing_support::TestEnv(name).value_or(""); }

std::string PgDSN(int port, const std::string& db = "postgres") {
  return "host=127.0.0.1 port=" + std::to_string(port) + " user=" + Env("TL_TEST_PG_USER") +
         " password=" + Env("TL_TEST_PG_PASSWORD") + " dbname=" + db +
         " sslmode=disable connect_timeout=8";
}

// Driver URL form user:password@tcp(host:port)/db?params. With db empty the path is just "/", so
// no default database is selected; MySQLDSN(3306, "mysql") ends in
// "/mysql?multiStatements=true&...".
std::string MySQLDSN(int port, const std::string& db = "") {
  return Env("TL_TEST_MYSQL_USER") + ":" + Env("TL_TEST_MYSQL_PASSWORD") +
         "@tcp(127.0.0.1:" + std::to_string(port) + ")/" + db +
         "?multiStatements=true&timeout=8s&readTimeout=60s&writeTimeout=60s";
}

class PoolServerTest : public ::testing::Test {
 protected:
  // Starts each test with an empty registry, so the RegistrySize checks count only this test's
  // pools.
  void SetUp() override { CloseAllPools(); }
  void TearDown() override {
    CloseAllPools();
    // Drops the stopper so that a lambda capturing a test's local variables cannot be called after
    // that test has returned.
    SetTunnelStopper(nullptr);
  }
};

TEST_F(PoolServerTest, AServerThatWentAwayIsReplacedOnTheNextRequest) {
  TL_REQUIRE_ENV(pg_port, "TL_TEST_PG_PORT");
  std::vector<int> stopped;
  // The stopper records the ports it is asked to stop, so the test can check that dropping the
  // pool stops the port attached to it exactly once.
  SetTunnelStopper([&](int port) { stopped.push_back(port); });
  const int port = testing_support::FreePort();
  const std::string dsn = PgDSN(port);
  auto relay = std::make_unique<Relay>(port, std::stoi(pg_port));
  ASSERT_TRUE(relay->ok());

  auto first = GetConnection(common::DbKind::kPostgreSQL, dsn);
  ASSERT_TRUE(first.ok()) << first.status().message();
  // Registers the relay port as the pool's tunnel; this is the port the stopper is expected to
  // receive.
  AttachTunnelToPool(dsn, port);
  // Holding this reference keeps the handle alive after the registry lets go of it, so the test
  // can then check that it was closed.
  std::shared_ptr<db::Handle> old = *first;

  relay->Stop();  // the server is gone: its sessions end and new ones are refused
  // The registry pings its cached pool, the ping fails, and the entry is removed, closed, and its
  // tunnel stopped; that is what the next four expectations check.
  auto failed = GetConnection(common::DbKind::kPostgreSQL, dsn);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.status().message().rfind("failed to ping: ", 0), 0u)
      << failed.status().message();
  EXPECT_EQ(RegistrySize(), 0);
  EXPECT_EQ(stopped, std::vector<int>{port});
  EXPECT_EQ(old->Ping().message(), "sql: database is closed");

  relay = std::make_unique<Relay>(port, std::stoi(pg_port));  // back on the same address
  ASSERT_TRUE(relay->ok());
  auto again = GetConnection(common::DbKind::kPostgreSQL, dsn);
  ASSERT_TRUE(again.ok()) << again.status().message();
  // A different handle object shows that a new pool was opened rather than the closed one being
  // revived.
  EXPECT_NE(*again, old);
  EXPECT_EQ(RegistrySize(), 1);
  EXPECT_TRUE((*again)->Query("SELECT 1").ok());
  CloseAllPools();  // before the relay goes
}

TEST_F(PoolServerTest, SessionsKilledServerSideAreReplacedInsideThePool) {
  TL_REQUIRE_ENV(pg_port, "TL_TEST_PG_PORT");
  const std::string dsn = PgDSN(std::stoi(pg_port));
  auto h = GetConnection(common::DbKind::kPostgreSQL, dsn);
  ASSERT_TRUE(h.ok()) << h.status().message();
  // For PostgreSQL, session_id is the backend process id that pg_terminate_backend expects. The
  // lease is a temporary, so the session goes back to the pool at the end of this statement.
  int64_t pooled_session = (*h)->Acquire()->session_id();  // the one idle session of the pool
  // A separate, request-scoped handle issues the kill, so the pool under test is not used for it.
  auto admin = db::Open(common::DbKind::kPostgreSQL, dsn, db::PoolSettings::RequestScoped());
  auto killed = (*admin)->Query("SELECT pg_terminate_backend($1)", {pooled_session});
  ASSERT_TRUE(killed.ok()) << killed.status().message();
  // pg_terminate_backend returns true once the signal has been sent to that backend.
  ASSERT_EQ(killed->rows[0][0], db::Value(true));
  // Gives the backend time to exit before the pool is used again.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The registry keeps the pool: its handle drops the dead session and connects afresh.
  auto again = GetConnection(common::DbKind::kPostgreSQL, dsn);
  ASSERT_TRUE(again.ok()) << again.status().message();
  // Same handle pointer: the registry kept the pool even though the pool's only session was
  // killed.
  EXPECT_EQ(*again, *h);
  EXPECT_NE((*again)->Acquire()->session_id(), pooled_session);
}

TEST_F(PoolServerTest, VersionsAreDetectedOnceAndParsed) {
  TL_REQUIRE_ENV(my_port, "TL_TEST_MYSQL_PORT");
  TL_REQUIRE_ENV(pg_port, "TL_TEST_PG_PORT");
  const std::string my = MySQLDSN(std::stoi(my_port));
  const std::string pg = PgDSN(std::stoi(pg_port));
  // Asking for the version of a DSN without a pool returns an empty string and does not open a
  // pool, as the size check below confirms.
  EXPECT_EQ(GetPoolVersion(common::DbKind::kMySQL, my), "");  // no pool, none opened
  EXPECT_EQ(RegistrySize(), 0);
  ASSERT_TRUE(GetConnection(common::DbKind::kMySQL, my).ok());
  ASSERT_TRUE(GetConnection(common::DbKind::kPostgreSQL, pg).ok());

  std::string my_version = GetPoolVersion(common::DbKind::kMySQL, my);
  EXPECT_NE(my_version.find("MariaDB"), std::string::npos) << my_version;
  // The test bed runs MariaDB 10.11; its version string parses to major 10, minor 11.
  EXPECT_EQ(ParseDbVersion(my_version), (DbVersion{10, 11}));
  EXPECT_EQ(FindRegistryEntry(my)->version, my_version);

  std::string pg_version = GetPoolVersion(common::DbKind::kPostgreSQL, pg);
  EXPECT_EQ(ParseDbVersion(pg_version).major, 15) << pg_version;
  EXPECT_EQ(GetPoolVersion(common::DbKind::kPostgreSQL, pg), pg_version);
}

// 16 threads make 10 requests each, and (t + i) % 2 alternates between the two DSNs, so 80
// requests hit each one while pools are being created concurrently.
TEST_F(PoolServerTest, ConcurrentRequestsPerDatabaseLeaveOnePoolEach) {
  TL_REQUIRE_ENV(my_port, "TL_TEST_MYSQL_PORT");
  const int port = std::stoi(my_port);
  const std::string dsns[] = {MySQLDSN(port), MySQLDSN(port, "mysql")};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto h = GetConnection(common::DbKind::kMySQL, dsns[(t + i) % 2]);
        if (!h.ok() || !(*h)->Query("SELECT DATABASE()").ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(RegistrySize(), 2);
  // Each pool may open at most 3 connections, despite 80 concurrent requests.
  for (const auto& dsn : dsns) EXPECT_LE(FindRegistryEntry(dsn)->db->stats().open, 3);
  // CloseAllPools returns how many pools it closed: one per distinct DSN.
  EXPECT_EQ(CloseAllPools(), 2);
}

}  // namespace
}  // namespace connection
