// The handle pool and what only the SQLite driver does, on temporary database files. What every
// kind does the same way is in tests/integration/db/handle_test.cc.
#include <gtest/gtest.h>

#include <future>

#include "db/handle.h"
#include "testing.h"

namespace db {
namespace {

using namespace std::chrono_literals;

class SqliteHandleTest : public ::testing::Test {
 protected:
  std::shared_ptr<Handle> OpenDb(PoolSettings s = PoolSettings::Pooled()) {
    auto h = Open(common::DbKind::kSQLite, dir_.path() + "/t.db", s);
    EXPECT_TRUE(h.ok());
    return *h;
  }
  testing_support::TempDir dir_;
};

TEST_F(SqliteHandleTest, CellsByStorageClassAndDeclaredTypes) {
  auto h = OpenDb();
  ASSERT_TRUE(
      h->Exec("CREATE TABLE t (i integer, r REAL, s varchar(10), b BLOB, n numeric, d datetime)")
          .ok());
  auto ins = h->Exec("INSERT INTO t VALUES (?, ?, ?, ?, ?, ?)",
                     {int64_t{-7}, 2.5, "héllo", Value::Bytes(std::string("\0\xff", 2)), nullptr,
                      "2024-01-02 03:04:05"});
  ASSERT_TRUE(ins.ok()) << ins.status().message();
  EXPECT_EQ(ins->rows_affected, 1);
  EXPECT_EQ(ins->last_insert_id, 1);

  auto q = h->Query("SELECT i, r, s, b, n, d, i + 1 AS expr FROM t");
  ASSERT_TRUE(q.ok()) << q.status().message();
  std::vector<std::string> types;
  for (const Column& c : q->columns) types.push_back(c.type);
  EXPECT_EQ(types, (std::vector<std::string>{"INTEGER", "REAL", "VARCHAR(10)", "BLOB", "NUMERIC",
                                             "DATETIME", ""}));
  EXPECT_FALSE(q->columns[0].nullable.has_value());
  EXPECT_EQ(q->columns[6].name, "expr");
  ASSERT_EQ(q->rows.size(), 1u);
  Row want{Value(int64_t{-7}),
           Value(2.5),
           Value("héllo"),
           Value::Bytes(std::string("\0\xff", 2)),
           Value(),
           Value("2024-01-02 03:04:05"),
           Value(int64_t{-6})};
  EXPECT_EQ(q->rows[0], want);
}

TEST_F(SqliteHandleTest, StatementsRunOneAfterTheOtherEachWithItsParameters) {
  auto h = OpenDb();
  auto r = h->Exec(
      "CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1); -- a comment\n"
      "INSERT INTO t VALUES (2), (3); UPDATE t SET x = x * 10;  ");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->rows_affected, 6);  // 1 + 2 inserted, 3 updated

  // Parameters are consumed statement by statement; a miscount fails.
  ASSERT_TRUE(h->Exec("INSERT INTO t VALUES (?); INSERT INTO t VALUES (?)", {7, 8}).ok());
  EXPECT_EQ(h->Exec("INSERT INTO t VALUES (?)", {}).status().message(),
            "sql: expected 1 arguments, got 0");
  EXPECT_EQ(h->Exec("INSERT INTO t VALUES (?)", {1, 2}).status().message(),
            "sql: expected 1 arguments, got 2");
  EXPECT_EQ(h->Exec("SELEC 1").status().message(), "near \"SELEC\": syntax error");
}

TEST_F(SqliteHandleTest, CallersQueueWhenEveryConnectionIsLeased) {
  auto h = OpenDb();  // 3 open at most, 1 idle
  std::vector<Conn> leases;
  for (int i = 0; i < 3; ++i) leases.push_back(h->Acquire().value());
  EXPECT_EQ(h->stats().in_use, 3);

  auto fourth = std::async(std::launch::async, [&] { return h->Query("SELECT 4"); });
  EXPECT_EQ(fourth.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(h->stats().waits, 1);
  leases.pop_back();
  ASSERT_EQ(fourth.wait_for(5s), std::future_status::ready);
  auto r = fourth.get();
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->rows[0][0], Value(int64_t{4}));

  // A cancelled wait gives up.
  leases.push_back(h->Acquire().value());
  CancelToken token;
  auto waiting = std::async(std::launch::async, [&] { return h->Acquire(&token); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  token.Cancel();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().status().message(), "context canceled");

  leases.clear();
  Handle::Stats s = h->stats();
  EXPECT_EQ(s.in_use, 0);
  EXPECT_EQ(s.idle, 1);  // the others were closed on return
  EXPECT_EQ(s.open, 1);
}

TEST_F(SqliteHandleTest, AReturnedConnectionGoesToAWaiterEvenWithNoIdleRoom) {
  // One connection and no idle room: closing the returned session would make the waiter open a
  // new one. A TEMP table lives only in its session, so the waiter sees it only if it got the same.
  auto h = OpenDb(PoolSettings::RequestScoped());
  auto lease = h->Acquire();
  ASSERT_TRUE(lease.ok());
  ASSERT_TRUE(lease->Exec("CREATE TEMP TABLE mine (x INTEGER)").ok());
  auto waiter =
      std::async(std::launch::async, [&] { return h->Query("SELECT COUNT(*) FROM mine"); });
  EXPECT_EQ(waiter.wait_for(200ms), std::future_status::timeout);
  { Conn done = std::move(*lease); }
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  auto r = waiter.get();
  EXPECT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(h->stats().open, 0) << "with nobody waiting, nothing is kept idle";
}

TEST_F(SqliteHandleTest, RequestScopedHandleKeepsNothingIdleAndCloseRefusesWork) {
  auto h = OpenDb(PoolSettings::RequestScoped());
  ASSERT_TRUE(h->Ping().ok());
  EXPECT_EQ(h->stats().open, 0);

  auto pooled = OpenDb();
  auto conn = pooled->Acquire();
  ASSERT_TRUE(pooled->Ping().ok());
  EXPECT_EQ(pooled->stats().open, 2);
  pooled->Close();
  EXPECT_EQ(pooled->Ping().message(), "sql: database is closed");
  // The lease taken before Close still works, and its connection closes when it ends.
  ASSERT_TRUE(conn->Ping().ok());
  { Conn gone = std::move(*conn); }
  EXPECT_EQ(pooled->stats().open, 0);
}

TEST(OpenHandle, BadMySQLDSNFailsWithoutConnecting) {
  EXPECT_EQ(Open(common::DbKind::kMySQL, "no-slash", PoolSettings::Pooled()).status().message(),
            "invalid DSN: missing the slash separating the database name");
  // Nothing listens on port 1: opening succeeds, the first use fails.
  auto h = Open(common::DbKind::kMySQL, "u:p@tcp(127.0.0.1:1)/?timeout=2s", PoolSettings::Pooled());
  ASSERT_TRUE(h.ok());
  EXPECT_FALSE((*h)->Ping().ok());
  EXPECT_EQ((*h)->stats().open, 0);
}

}  // namespace
}  // namespace db
