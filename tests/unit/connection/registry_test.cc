// The pool registry on SQLite files: keys, sharing, idle expiry, tunnel hand-over, shutdown.
#include "connection/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "connection/version_parse.h"
#include "testing.h"

namespace connection {
namespace {

using namespace std::chrono_literals;

// Each test starts and ends with no pools. The stopper records tunnel ports that closing asks to
// stop, behind a mutex because pools can be closed from reaper or worker threads.
class PoolRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CloseAllPools();
    SetTunnelStopper([this](int port) {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_.push_back(port);
    });
  }
  void TearDown() override {
    CloseAllPools();
    // Clearing the stopper keeps later closes from calling into this finished fixture.
    SetTunnelStopper(nullptr);
  }
  // Each name maps to a file in a fresh temp directory, and that path serves as the SQLite DSN.
  std::string DSN(const char* name) { return dir_.path() + "/" + name + ".db"; }
  std::vector<int> Stopped() {
    std::lock_guard<std::mutex> lock(mu_);
    return stopped_;
  }

  testing_support::TempDir dir_;
  std::mutex mu_;
  std::vector<int> stopped_;
};

// The key is 32 characters even for empty input, and it is taken from the DSN untrimmed, so a
// trailing space gives a different key.
TEST(DSNKey, IsTheFirstHalfOfTheSha256InHex) {
  EXPECT_EQ(DSNKey("abc"), "ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(DSNKey("").size(), 32u);
  EXPECT_NE(DSNKey("a"), DSNKey("a "));
}

// Only a leading major.minor pair of digits counts, after surrounding white space. A text prefix,
// a missing minor, a missing major or a number too large all give {0,0}.
TEST(ParseDbVersion, LeadingMajorAndMinor) {
  const std::pair<const char*, DbVersion> cases[] = {
      {"8.0.36", {8, 0}},
      {"16.2 (Debian 16.2-1.pgdg120+2)", {16, 2}},
      {"  5.7.44-log \n", {5, 7}},
      {"10.11.6-MariaDB-0+deb12u1", {10, 11}},
      {"PostgreSQL 16.2", {0, 0}},
      {"8", {0, 0}},
      {"8.", {0, 0}},
      {".5", {0, 0}},
      {"", {0, 0}},
      {"99999999999.1", {0, 0}},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    DbVersion got = ParseDbVersion(text);
    EXPECT_EQ(got.major, want.major);
    EXPECT_EQ(got.minor, want.minor);
  }
}

// Equal DSN strings share one handle, each distinct DSN gets its own entry, and a new entry has no
// tunnel.
TEST_F(PoolRegistryTest, SameDSNSharesOnePoolAndOtherDSNsGetTheirOwn) {
  auto a1 = GetConnection(common::DbKind::kSQLite, DSN("a"));
  auto a2 = GetConnection(common::DbKind::kSQLite, DSN("a"));
  auto b = GetConnection(common::DbKind::kSQLite, DSN("b"));
  ASSERT_TRUE(a1.ok() && a2.ok() && b.ok());
  EXPECT_EQ(*a1, *a2);
  EXPECT_NE(*a1, *b);
  EXPECT_EQ(RegistrySize(), 2);
  auto entry = FindRegistryEntry(DSN("a"));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->dsn, DSN("a"));
  EXPECT_EQ(entry->tunnel_port, 0);
  EXPECT_EQ(entry->db, *a1);
}

// The open is verified by a ping; when it fails, the error comes back and nothing is registered.
TEST_F(PoolRegistryTest, FailedFirstPingOpensNoPool) {
  auto r = GetConnection(common::DbKind::kSQLite, dir_.path() + "/missing/dir/x.db");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "failed to ping: unable to open database file");
  EXPECT_EQ(RegistrySize(), 0);
}

// CloseIdlePools takes the current time as an argument, so expiry is tested without waiting. The 5
// ms sleep makes the old pool strictly older. A pool is idle only after strictly more than 30
// minutes. Closing it also closes its handle and stops its tunnel, and the return value counts the
// pools closed.
TEST_F(PoolRegistryTest, IdlePoolsCloseAfterMoreThanThirtyMinutes) {
  ASSERT_TRUE(GetConnection(common::DbKind::kSQLite, DSN("old")).ok());
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(GetConnection(common::DbKind::kSQLite, DSN("new")).ok());
  AttachTunnelToPool(DSN("old"), 40001);
  RegistryClock::time_point old_last = FindRegistryEntry(DSN("old"))->last;
  RegistryClock::time_point new_last = FindRegistryEntry(DSN("new"))->last;
  ASSERT_LT(old_last, new_last);
  std::shared_ptr<db::Handle> old_handle = FindRegistryEntry(DSN("old"))->db;

  EXPECT_EQ(CloseIdlePools(old_last + 30min), 0);        // exactly 30 minutes: kept
  // At that instant the new pool has been idle 30 min + 1 ms minus at least 5 ms, so it stays.
  EXPECT_EQ(CloseIdlePools(old_last + 30min + 1ms), 1);  // the newer pool is 5 ms younger
  EXPECT_FALSE(FindRegistryEntry(DSN("old")).has_value());
  EXPECT_TRUE(FindRegistryEntry(DSN("new")).has_value());
  EXPECT_EQ(old_handle->Ping().message(), "sql: database is closed");
  EXPECT_EQ(Stopped(), std::vector<int>{40001});

  // A hand-out after a good ping renews the pool's time.
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(GetConnection(common::DbKind::kSQLite, DSN("new")).ok());
  EXPECT_GT(FindRegistryEntry(DSN("new"))->last, new_last);
  // The renewed time is at least 5 ms past new_last, so this instant is still under 30 minutes
  // idle.
  EXPECT_EQ(CloseIdlePools(new_last + 30min + 1ms), 0);
}

TEST_F(PoolRegistryTest, TunnelsAreHandedOnlyToExistingPools) {
  ASSERT_TRUE(GetConnection(common::DbKind::kSQLite, DSN("a")).ok());
  // Port 0 and an unregistered DSN attach nothing.
  AttachTunnelToPool(DSN("a"), 0);
  AttachTunnelToPool(DSN("nope"), 40002);
  EXPECT_EQ(FindRegistryEntry(DSN("a"))->tunnel_port, 0);
  AttachTunnelToPool(DSN("a"), 40003);
  EXPECT_EQ(FindRegistryEntry(DSN("a"))->tunnel_port, 40003);
  ASSERT_TRUE(GetConnection(common::DbKind::kSQLite, DSN("b")).ok());
  // CloseAllPools counts every pool closed but stops only the one attached tunnel; a second call
  // finds none.
  EXPECT_EQ(CloseAllPools(), 2);
  EXPECT_EQ(Stopped(), std::vector<int>{40003});
  EXPECT_EQ(RegistrySize(), 0);
  EXPECT_EQ(CloseAllPools(), 0);
}

TEST_F(PoolRegistryTest, VersionLookupNeverOpensAPool) {
  // Asking for an unknown DSN's version returns "" without opening a pool.
  EXPECT_EQ(GetPoolVersion(common::DbKind::kMySQL, "u:p@tcp(127.0.0.1:1)/"), "");
  EXPECT_EQ(RegistrySize(), 0);
  // SQLite has no version query: detection fails and nothing is cached.
  ASSERT_TRUE(GetConnection(common::DbKind::kSQLite, DSN("a")).ok());
  EXPECT_EQ(GetPoolVersion(common::DbKind::kSQLite, DSN("a")), "");
  EXPECT_EQ(FindRegistryEntry(DSN("a"))->version, "");
  auto h = FindRegistryEntry(DSN("a"))->db;
  EXPECT_EQ(DetectVersion(*h, common::DbKind::kSQLite).status().message(),
            "不支持的数据库类型: sqlite3");
}

// The ready counter holds every thread until all have started, so the GetConnection calls overlap.
TEST_F(PoolRegistryTest, ManyThreadsOnOneNewDSNLeaveOnePool) {
  constexpr int kThreads = 16;
  std::vector<std::shared_ptr<db::Handle>> got(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      auto h = GetConnection(common::DbKind::kSQLite, DSN("shared"));
      if (h.ok()) got[i] = *h;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(RegistrySize(), 1);
  // Every thread, winner or loser of the race, ends up with the same registered handle.
  for (const auto& h : got) EXPECT_EQ(h, got[0]);
  // Handles that lost the race were closed, the winner still serves.
  EXPECT_TRUE(got[0]->Ping().ok());
}

TEST_F(PoolRegistryTest, ReaperStopsWhenSignalled) {
  ASSERT_TRUE(GetConnection(common::DbKind::kSQLite, DSN("a")).ok());
  common::StopSignal stop;
  // The reaper ticks every 10 ms, but a pool just handed out is far from idle, so it survives.
  StartPoolReaper(10ms, stop);
  std::this_thread::sleep_for(50ms);  // several ticks; the fresh pool is not idle
  EXPECT_EQ(RegistrySize(), 1);
  auto start = std::chrono::steady_clock::now();
  stop.Fire();
  JoinPoolReaper();
  // After Fire the reaper must exit promptly, well under a second; joining again afterwards is
  // allowed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  JoinPoolReaper();  // harmless a second time
}

}  // namespace
}  // namespace connection
