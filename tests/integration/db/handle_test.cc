// What every kind of database must do the same way: parameters, several statements per call,
// transactions, killed sessions, cancellation and concurrent use. Runs against the test bed's
// MariaDB and PostgreSQL, and on a SQLite file in a temporary folder.
#include "db/handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include "server_env.h"
#include "testing.h"

namespace db {
namespace {

using namespace std::chrono_literals;

struct Backend {
  const char* name;
  common::DbKind kind;
  const char* port_env;                       // null: needs no server
  std::string (*dsn)(const std::string& db);  // null: a file of that name in a temporary folder
  const char* admin_db;
  const char* drop_db;  // %s: database; null: no database to create or drop
  const char* blob_type;
  const char* sleep_sql;
  const char* kill_sql;  // %lld: session id; null: a session cannot be ended from outside
  const char* p1;        // first and second placeholder
  const char* p2;
};

void PrintTo(const Backend& b, std::ostream* os) { *os << b.name; }

std::string MySQLDSNFor(const std::string& db) { return db_test::MySQLDSN(db); }

const Backend kBackends[] = {
    {"mysql", common::DbKind::kMySQL, "TL_TEST_MYSQL_PORT", MySQLDSNFor, "",
     "DROP DATABASE IF EXISTS %s", "BLOB", "SELECT SLEEP(30)", "KILL %lld", "?", "?"},
    {"postgres", common::DbKind::kPostgreSQL, "TL_TEST_PG_PORT", db_test::PgDSN, "postgres",
     "DROP DATABASE IF EXISTS %s WITH (FORCE)", "BYTEA", "SELECT pg_sleep(30)",
     "SELECT pg_terminate_backend(%lld)", "$1", "$2"},
    {"sqlite", common::DbKind::kSQLite, nullptr, nullptr, nullptr, nullptr, "BLOB",
     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c",
     nullptr, "?", "?"},
};

std::string Format(const char* fmt, const std::string& arg) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, arg.c_str());
  return buf;
}

class HandleContractTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    const Backend& b = GetParam();
    if (b.port_env) {
      TL_REQUIRE_ENV(port, b.port_env);
    }
    scratch_ = db_test::ScratchName("tl_db_handle_");
    if (b.drop_db) {
      admin_ = *Open(b.kind, b.dsn(b.admin_db), PoolSettings::Pooled());
      ASSERT_TRUE(admin_->Exec(Format(b.drop_db, scratch_)).ok());
      auto created = admin_->Exec("CREATE DATABASE " + scratch_);
      ASSERT_TRUE(created.ok()) << created.status().message();
    }
    const std::string dsn = b.dsn ? b.dsn(scratch_) : dir_.path() + "/" + scratch_ + ".db";
    h_ = *Open(b.kind, dsn, PoolSettings::Pooled());
  }
  void TearDown() override {
    if (h_) h_->Close();
    if (admin_) {
      auto dropped = admin_->Exec(Format(GetParam().drop_db, scratch_));
      EXPECT_TRUE(dropped.ok()) << dropped.status().message();
    }
  }
  void Kill(int64_t session) {
    char sql[128];
    std::snprintf(sql, sizeof sql, GetParam().kill_sql, static_cast<long long>(session));
    auto r = admin_->Exec(sql);
    ASSERT_TRUE(r.ok()) << r.status().message();
    std::this_thread::sleep_for(300ms);  // the server closes the socket shortly after
  }
  int64_t Count(const char* table) {
    auto r = h_->Query(std::string("SELECT count(*) FROM ") + table);
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? *ScanInt(r->rows[0][0]) : -1;
  }

  testing_support::TempDir dir_;
  std::string scratch_;
  std::shared_ptr<Handle> admin_, h_;
};

// The cases that end a session from outside, for the kinds whose server can do that.
class KilledSessionTest : public HandleContractTest {};

TEST_P(HandleContractTest, ParametersTravelAsValues) {
  const Backend& b = GetParam();
  ASSERT_TRUE(
      h_->Exec(std::string("CREATE TABLE t (id INT, s VARCHAR(60), b ") + b.blob_type + ")").ok());
  const std::string evil = "x'); DROP TABLE t; -- \\ \"";
  const std::string bytes("\0\x01\xff'", 4);
  auto ins = h_->Exec(std::string("INSERT INTO t VALUES (") + b.p1 + ", " + b.p2 + ", " +
                          (b.p1[0] == '?' ? "?" : "$3") + ")",
                      {7, evil, Value::Bytes(bytes)});
  ASSERT_TRUE(ins.ok()) << ins.status().message();
  EXPECT_EQ(ins->rows_affected, 1);

  auto q = h_->Query(std::string("SELECT id, s, b FROM t WHERE s = ") + b.p1, {evil});
  ASSERT_TRUE(q.ok()) << q.status().message();
  ASSERT_EQ(q->rows.size(), 1u);
  EXPECT_EQ(*ScanInt(q->rows[0][0]), 7);
  EXPECT_EQ(q->rows[0][1].str(), evil);
  EXPECT_EQ(q->rows[0][2], Value::Bytes(bytes));

  auto none = h_->Query(std::string("SELECT id FROM t WHERE id = ") + b.p1, {nullptr});
  ASSERT_TRUE(none.ok()) << none.status().message();
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->columns.size(), 1u);  // columns come with an empty result too
  EXPECT_FALSE(h_->Query(std::string("SELECT ") + b.p1 + ", " + b.p2, {1}).ok());
}

TEST_P(HandleContractTest, SeveralStatementsInOneCall) {
  ASSERT_TRUE(h_->Exec("CREATE TABLE t (x INT)").ok());
  auto r =
      h_->Exec("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2), (3); UPDATE t SET x = x + 1");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->rows_affected, 6);

  auto q = h_->Query("SELECT sum(x) FROM t; DELETE FROM t WHERE x = 2");
  ASSERT_TRUE(q.ok()) << q.status().message();
  EXPECT_EQ(*ScanInt(q->rows[0][0]), 9);
  EXPECT_EQ(Count("t"), 2);  // the statement after the result set ran too

  // A failing statement in the middle stops the call with its error.
  auto bad = h_->Exec("INSERT INTO t VALUES (10); INSERT INTO missing VALUES (1)");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.status().message().find("missing"), std::string::npos) << bad.status().message();
  EXPECT_TRUE(h_->Ping().ok());
}

TEST_P(HandleContractTest, TransactionsRollBackWhenDropped) {
  ASSERT_TRUE(h_->Exec("CREATE TABLE t (x INT)").ok());
  {
    auto tx = h_->Begin();
    ASSERT_TRUE(tx.ok()) << tx.status().message();
    ASSERT_TRUE(tx->Exec("INSERT INTO t VALUES (1)").ok());
  }
  EXPECT_EQ(Count("t"), 0);
  {
    auto tx = h_->Begin();
    ASSERT_TRUE(tx->Exec("INSERT INTO t VALUES (1)").ok());
    EXPECT_EQ(*ScanInt(tx->Query("SELECT count(*) FROM t")->rows[0][0]), 1);
    ASSERT_TRUE(tx->Commit().ok());
    EXPECT_EQ(tx->Commit().message(), "sql: transaction has already been committed or rolled back");
  }
  EXPECT_EQ(Count("t"), 1);
  {
    // BEGIN sent as plain SQL: the session is rolled back before anyone else gets it.
    auto conn = h_->Acquire();
    ASSERT_TRUE(conn->Exec("BEGIN").ok());
    ASSERT_TRUE(conn->Exec("INSERT INTO t VALUES (2)").ok());
  }
  EXPECT_EQ(Count("t"), 1);
  {
    // A Tx on a leased connection leaves the lease usable.
    auto conn = h_->Acquire();
    {
      auto tx = conn->Begin();
      ASSERT_TRUE(tx.ok()) << tx.status().message();
      ASSERT_TRUE(tx->Exec("INSERT INTO t VALUES (3)").ok());
      ASSERT_TRUE(tx->Rollback().ok());
    }
    EXPECT_EQ(*ScanInt(conn->Query("SELECT count(*) FROM t")->rows[0][0]), 1);
  }
}

TEST_P(KilledSessionTest, KilledSessionsAreDiscarded) {
  int64_t idle_id;
  {
    auto conn = h_->Acquire();
    ASSERT_TRUE(conn.ok()) << conn.status().message();
    idle_id = conn->session_id();
  }
  ASSERT_EQ(h_->stats().idle, 1);
  Kill(idle_id);
  // The idle session is found dead before use, so the call succeeds on a new one.
  auto r = h_->Query("SELECT 1");
  ASSERT_TRUE(r.ok()) << r.status().message();
  int64_t leased_id;
  {
    auto conn = h_->Acquire();
    leased_id = conn->session_id();
    EXPECT_NE(leased_id, idle_id);
    Kill(leased_id);
    EXPECT_FALSE(conn->Query("SELECT 1").ok());
  }
  // The broken lease was closed, not kept.
  EXPECT_EQ(h_->stats().open, 0);
  auto conn = h_->Acquire();
  ASSERT_TRUE(conn.ok());
  EXPECT_NE(conn->session_id(), leased_id);
  EXPECT_TRUE(conn->Ping().ok());
}

TEST_P(HandleContractTest, CancelStopsARunningStatement) {
  CancelToken token;
  auto start = std::chrono::steady_clock::now();
  auto slow =
      std::async(std::launch::async, [&] { return h_->Query(GetParam().sleep_sql, {}, &token); });
  EXPECT_EQ(slow.wait_for(500ms), std::future_status::timeout);
  token.Cancel();
  ASSERT_EQ(slow.wait_for(15s), std::future_status::ready);
  EXPECT_EQ(slow.get().status().message(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  // A fired token makes every later call under it fail at once.
  EXPECT_EQ(h_->Query("SELECT 1", {}, &token).status().message(), "context canceled");
  // The session survives the cancel and serves the next call.
  EXPECT_TRUE(h_->Query("SELECT 1").ok());
  EXPECT_EQ(h_->stats().open, 1);
}

TEST_P(HandleContractTest, ManyThreadsShareThreeConnections) {
  const Backend& b = GetParam();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto r = h_->Query(std::string("SELECT ") + b.p1 + " + 1", {t * 100 + i});
        if (!r.ok() || *ScanInt(r->rows[0][0]) != t * 100 + i + 1) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  Handle::Stats s = h_->stats();
  EXPECT_LE(s.open, 1);  // three at most while busy, one kept idle afterwards
  EXPECT_EQ(s.in_use, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, HandleContractTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Servers, KilledSessionTest,
                         ::testing::ValuesIn(std::begin(kBackends), std::begin(kBackends) + 2),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace db
