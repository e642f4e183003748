// /api/execute-sql, /api/execute-real, /api/export-data and the query history through a running
// server, against the test bed's MariaDB and PostgreSQL and a SQLite file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "db/handle.h"
#include "http_client.h"
#include "testing.h"

namespace {

using endpoints_test::Answer;
using endpoints_test::PostJson;
using nlohmann::json;
using testing_support::ServerProcess;
using testing_support::TempDir;
using testing_support::TestEnv;

// Each entry describes one backend kind. prefix picks the TL_TEST_ variables, and sleep_sql holds
// a session busy for 30 seconds so that a cancel can be observed through running_sql.
struct Backend {
  const char* kind;
  common::DbKind db_kind;
  const char* prefix;  // TL_TEST_<prefix>_PORT …; nullptr for SQLite
  const char* sleep_sql;
  const char* running_sql;  // counts sessions running the sleep, from an admin session
};

// Lets gtest print a Backend by its kind in failure messages.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.kind; }

// The SQLite entry has a null prefix, sleep_sql and running_sql. SetUp and the tests branch on
// those nulls to skip server databases and cancel checks.
const Backend kBackends[] = {
    {"mysql", common::DbKind::kMySQL, "MYSQL", "SELECT SLEEP(30)",
     "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%SLEEP(30)%' AND "
     "ID <> CONNECTION_ID()"},
    {"postgresql", common::DbKind::kPostgreSQL, "PG", "SELECT pg_sleep(30)",
     "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%pg_sleep(30)%' "
     "AND pid <> pg_backend_pid()"},
    {"sqlite3", common::DbKind::kSQLite, nullptr, nullptr, nullptr},
};

// Builds the variable name from the prefix: PG and HOST give TL_TEST_PG_HOST, and an unset
// variable gives an empty string. b.prefix must not be null, so this is used only for server
// backends.
std::string Var(const Backend& b, const char* what) {
  return TestEnv(("TL_TEST_" + std::string(b.prefix) + "_" + what).c_str()).value_or("");
}

// MySQL gets user:password@tcp(host:port)/database with multiStatements, so multi-statement
// scripts run in one call. Every other kind gets a PostgreSQL key=value string. An empty database
// for MySQL connects without a default database.
std::string AdminDSN(const Backend& b, const std::string& database) {
  if (b.db_kind == common::DbKind::kMySQL) {
    return Var(b, "USER") + ":" + Var(b, "PASSWORD") + "@tcp(" + Var(b, "HOST") + ":" +
           Var(b, "PORT") + ")/" + database + "?timeout=8s&multiStatements=true";
  }
  return "host=" + Var(b, "HOST") + " port=" + Var(b, "PORT") + " user=" + Var(b, "USER") +
         " password=" + Var(b, "PASSWORD") + " dbname=" + database + " sslmode=disable";
}

// One server serves all instances of the suite. Each test gets its own scratch database or SQLite
// file, plus an admin_ handle that prepares and checks data directly rather than through the
// server.
class ExecTest : public ::testing::TestWithParam<Backend> {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ServerProcess>(); }
  // The server must exit with status 0 after every test has used it.
  static void TearDownTestSuite() {
    const int status = server_->Stop();
    EXPECT_EQ(status, 0);
    server_.reset();
  }

  void SetUp() override {
    const Backend& b = GetParam();
    ASSERT_TRUE(server_->ready()) << server_->StderrText();
    // Server backends get a scratch database; SQLite gets a file in dir_.
    if (b.prefix) {
      TL_REQUIRE_ENV(port, (std::string("TL_TEST_") + b.prefix + "_PORT").c_str());
      // The process id keeps concurrent test processes apart: process 4242 uses tl_sx_4242.
      database_ = "tl_sx_" + std::to_string(getpid());
      // The root handle connects to no database for MySQL and to postgres for PostgreSQL, outside
      // the scratch database it creates and drops.
      auto root =
          db::Open(b.db_kind, AdminDSN(b, b.db_kind == common::DbKind::kMySQL ? "" : "postgres"),
                   db::PoolSettings::RequestScoped());
      ASSERT_TRUE(root.ok());
      // A database of the same name, left by an earlier run with the same process id, is dropped
      // before creating.
      DropScratch(**root);
      auto created = (*root)->Exec("CREATE DATABASE " + database_);
      ASSERT_TRUE(created.ok()) << created.status().message();
      (*root)->Close();
      auto admin = db::Open(b.db_kind, AdminDSN(b, database_), db::PoolSettings::Pooled());
      ASSERT_TRUE(admin.ok());
      admin_ = *admin;
      json fields = {
          {"dbType", b.kind},           {"host", Var(b, "HOST")},         {"port", Var(b, "PORT")},
          {"username", Var(b, "USER")}, {"password", Var(b, "PASSWORD")}, {"database", ""},
          {"nickname", "sqlexec"}};
      // Connecting through the server yields the dsn that later requests must send; database is
      // left empty in the profile.
      Answer connected = PostJson(*server_, "/api/connect", fields);
      ASSERT_EQ(connected.status, 200) << connected.raw;
      dsn_ = connected.body["dsn"];
    } else {
      database_ = "main";
      const std::string path = dir_.path() + "/t.db";
      auto admin = db::Open(b.db_kind, path, db::PoolSettings::Pooled());
      ASSERT_TRUE(admin.ok());
      admin_ = *admin;
      // For SQLite, the dsn the server accepts is the base64 of the file path, and no connect call
      // is needed.
      dsn_ = common::Base64Encode(path);
    }
    // The single server keeps one shared history, so it is cleared before each test and each test
    // sees only its own records.
    ASSERT_EQ(PostJson(*server_, "/api/query-history/clear", "").status, 200);
  }

  void TearDown() override {
    // admin_ stays null when SetUp failed before opening it, and then there is nothing to drop.
    if (!admin_) return;
    // The admin pool is closed before the scratch database is dropped.
    admin_->Close();
    if (GetParam().prefix) {
      auto root = db::Open(
          GetParam().db_kind,
          AdminDSN(GetParam(), GetParam().db_kind == common::DbKind::kMySQL ? "" : "postgres"),
          db::PoolSettings::RequestScoped());
      if (root.ok()) DropScratch(**root);
    }
  }

  // The drop's result is ignored because the database may not exist. On PostgreSQL, WITH (FORCE)
  // lets the drop go ahead while sessions are still open on it.
  void DropScratch(db::Handle& root) {
    const bool pg = GetParam().db_kind == common::DbKind::kPostgreSQL;
    (void)root.Exec("DROP DATABASE IF EXISTS " + database_ + (pg ? " WITH (FORCE)" : ""));
  }

  // These are the four fields every execution route reads; dsn and database come from SetUp.
  json Request(const std::string& sql) const {
    return {{"dbType", GetParam().kind}, {"dsn", dsn_}, {"database", database_}, {"sql", sql}};
  }
  Answer Execute(const std::string& sql) const {
    return PostJson(*server_, "/api/execute-sql", Request(sql));
  }
  Answer ExecuteReal(const std::string& sql) const {
    return PostJson(*server_, "/api/execute-real", Request(sql));
  }
  void Setup(const std::string& sql) {
    auto r = admin_->Exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.status().message();
  }
  // Returns the first cell of the first row, or -1 when the query fails or returns no rows.
  int64_t Scalar(const std::string& sql) {
    auto r = admin_->Query(sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.status().message();
    if (!r.ok() || r->rows.empty()) return -1;
    return *db::ScanInt(r->rows[0][0]);
  }
  // The history once it holds `want` records (the writes run in the background).
  json History(size_t want) {
    json entries;
    // Polls up to 100 times at 50 ms, about five seconds. It returns the last list even if that is
    // shorter than want, so the caller's size check reports the shortfall. Entries come newest
    // first.
    for (int i = 0; i < 100; ++i) {
      Answer a = PostJson(*server_, "/api/query-history/list", R"({"page":1,"page_size":200})");
      entries = a.body["entries"];
      if (entries.size() >= want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return entries;
  }
  // A script that fills table big with the numbers 1..n (n <= 10000), without recursion.
  static std::string FillBig(int n) {
    const std::string digits =
        "(SELECT 0 AS d UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL "
        "SELECT 4 UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 "
        "UNION ALL SELECT 9)";
    // Four copies of the digits 0..9 joined without a condition give 10000 combinations. a + 10b +
    // 100c + 1000e yields each number 0..9999 once. The WHERE keeps those below n and the + 1
    // shifts them to 1..n. For n = 3000, the numbers 0..2999 are kept and 1..3000 inserted.
    return "CREATE TABLE big (n int); INSERT INTO big SELECT a.d + 10 * b.d + 100 * c.d + 1000 * "
           "e.d + 1 FROM " +
           digits + " a, " + digits + " b, " + digits + " c, " + digits +
           " e WHERE a.d + 10 * "
           "b.d + 100 * c.d + 1000 * e.d < " +
           std::to_string(n);
  }

  // server_ is shared by the suite; the other members are rebuilt for each test.
  static std::unique_ptr<ServerProcess> server_;
  TempDir dir_;
  std::shared_ptr<db::Handle> admin_;
  std::string database_, dsn_;
};
std::unique_ptr<ServerProcess> ExecTest::server_;

TEST_P(ExecTest, QueryAnswersRowsTypesAndTotalAndIsRecorded) {
  Answer a = Execute("SELECT 1 AS one, 'x' AS two;");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["code"], 200);
  EXPECT_EQ(a.body["type"], "select");
  EXPECT_EQ(a.body["data"]["columns"], json({"one", "two"}));
  // Rows are objects keyed by column name, and every column type carries all six keys.
  EXPECT_EQ(a.body["data"]["rows"], json::parse(R"([{"one":1,"two":"x"}])"));
  EXPECT_EQ(a.body["data"]["total"], 1);
  const json& types = a.body["data"]["columnTypes"];
  ASSERT_EQ(types.size(), 2u);
  for (const char* key : {"name", "type", "nullable", "length", "precision", "scale"}) {
    EXPECT_TRUE(types[0].contains(key)) << key;
  }
  EXPECT_EQ(types[0]["name"], "one");

  // No row at all is an empty list, not null.
  Answer none = Execute("SELECT 1 AS one WHERE 1 = 0");
  ASSERT_EQ(none.status, 200) << none.raw;
  EXPECT_EQ(none.body["data"]["rows"], json::array());
  EXPECT_EQ(none.body["data"]["total"], 0);

  // History is newest first, so history[1] is the first query. Its recorded sql has lost the
  // trailing semicolon, its type is query where the answer said select, and rows_affected holds
  // the one row returned.
  json history = History(2);
  ASSERT_EQ(history.size(), 2u);
  const json& first = history[1];
  EXPECT_EQ(first["sql"], "SELECT 1 AS one, 'x' AS two");
  EXPECT_EQ(first["type"], "query");
  EXPECT_EQ(first["rows_affected"], 1);
  EXPECT_EQ(first["db_type"], GetParam().kind);
  EXPECT_EQ(first["database"], database_);
  EXPECT_EQ(first["error"], "");
}

TEST_P(ExecTest, LargeResultsAreCappedAtThreeThousandRows) {
  Answer filled = ExecuteReal(FillBig(10000));
  ASSERT_EQ(filled.status, 200) << filled.raw;
  // The message counts rows over the whole script: the CREATE adds none and the INSERT adds 10000.
  EXPECT_EQ(filled.body["message"], "操作影响了10000行数据");

  Answer capped = Execute("SELECT n FROM big ORDER BY n");
  ASSERT_EQ(capped.status, 200) << capped.raw;
  // total counts the whole result, while only the first 3000 rows are returned in query order, so
  // row index 2999 holds n = 3000.
  EXPECT_EQ(capped.body["data"]["total"], 10000);
  ASSERT_EQ(capped.body["data"]["rows"].size(), 3000u);
  EXPECT_EQ(capped.body["data"]["rows"][2999]["n"], 3000);

  // Exactly 3000 rows is the boundary: nothing is cut and total matches the rows.
  Answer exact = Execute("SELECT n FROM big WHERE n <= 3000");
  ASSERT_EQ(exact.status, 200) << exact.raw;
  EXPECT_EQ(exact.body["data"]["total"], 3000);
  EXPECT_EQ(exact.body["data"]["rows"].size(), 3000u);
}

// SHOW statements are not wrapped in a count query. So total is simply the number of rows
// returned, and no countSQL line for them reaches standard output.
TEST_P(ExecTest, ShowIsNeitherCountedNorCapped) {
  if (GetParam().db_kind == common::DbKind::kSQLite) {
    // SQLite has no SHOW: the statement reaches the database uncounted and fails there.
    Answer a = Execute("SHOW TABLES");
    EXPECT_EQ(a.status, 500);
    EXPECT_TRUE(a.body.contains("query error")) << a.raw;
    return;
  }
  std::string sql = GetParam().db_kind == common::DbKind::kMySQL ? "SHOW TABLES" : "SHOW ALL";
  if (GetParam().db_kind == common::DbKind::kMySQL) {
    // Five tables make SHOW TABLES return at least five rows.
    for (int i = 0; i < 5; ++i) Setup("CREATE TABLE t" + std::to_string(i) + " (a int)");
  }
  Answer a = Execute(sql);
  ASSERT_EQ(a.status, 200) << a.raw;
  const size_t rows = a.body["data"]["rows"].size();
  EXPECT_GE(rows, 5u);
  EXPECT_EQ(a.body["data"]["total"], rows);
  EXPECT_EQ(server_->StdoutText().find("countSQL: SELECT COUNT(*) FROM (" + sql),
            std::string::npos);
}

TEST_P(ExecTest, RejectedTextsAnswerTheirStageAndRecordNothing) {
  struct Case {
    json sql;
    int status;
    json body;  // null: empty body
  };
  // Only statements of one kind are accepted: several queries, or statements of different kinds,
  // are refused before running. A text of only comments is refused too. A missing or numeric sql
  // answers 500 with an empty body.
  const Case cases[] = {
      {"SELECT 1; SELECT 2",
       500,
       {{"sql type error", "query statements must be executed one at a time"}}},
      {"INSERT INTO t VALUES (1); SELECT 1",
       500,
       {{"sql type error", "mixed statement types are not allowed; expected 'dml', got 'query'"}}},
      {"CREATE TABLE a (x int); INSERT INTO a VALUES (1)",
       500,
       {{"sql type error", "mixed statement types are not allowed; expected 'other', got 'dml'"}}},
      {"-- only a comment\n/* and another */",
       500,
       {{"sql type error", "no valid SQL statements found"}}},
      {nullptr, 500, nullptr},
      {42, 500, nullptr},
      {"SELECT * FROM no_such_table", 500, nullptr},  // checked below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql.dump());
    json body = Request("");
    if (c.sql.is_null()) {
      body.erase("sql");
    } else {
      body["sql"] = c.sql;
    }
    Answer a = PostJson(*server_, "/api/execute-sql", body);
    EXPECT_EQ(a.status, c.status);
    // For an unknown table, the error names the count query that wraps the text, so the count is
    // what runs and fails first. The answer holds just sql and error.
    if (c.sql == "SELECT * FROM no_such_table") {
      EXPECT_EQ(a.body["sql"], "SELECT COUNT(*) FROM (SELECT * FROM no_such_table) as t");
      EXPECT_TRUE(a.body["error"].is_string()) << a.raw;
      EXPECT_EQ(a.body.size(), 2u);
    } else if (c.body.is_null()) {
      EXPECT_EQ(a.raw, "");
    } else {
      EXPECT_EQ(a.body, c.body);
    }
  }
  // The mixed batch ran nothing.
  Answer a = Execute("SELECT COUNT(*) AS n FROM a");
  // Table a would exist if the refused mixed batch had run its CREATE.
  EXPECT_EQ(a.status, 500);
  // Nothing that failed before reaching the database, nor a failed query, is recorded.
  EXPECT_EQ(Execute("SELECT 7 AS seven").status, 200);
  // Only the one successful query is recorded; the refused texts and the failed count query left
  // nothing.
  json history = History(1);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["sql"], "SELECT 7 AS seven");
}

TEST_P(ExecTest, BatchesSumRowsAndStopAtTheFailingStatement) {
  Setup("CREATE TABLE t (a int PRIMARY KEY, b int)");
  Answer three = Execute(
      "INSERT INTO t VALUES (1, 0); INSERT INTO t VALUES (2, 0);\n"
      "INSERT INTO t VALUES (3, 0), (4, 0), (5, 0);");
  ASSERT_EQ(three.status, 200) << three.raw;
  // The message sums affected rows over the statements: 1 + 1 + 3 = 5.
  EXPECT_EQ(three.body,
            json({{"code", 200}, {"type", "execute"}, {"message", "操作影响了5行数据"}}));

  Answer update = Execute("UPDATE t SET b = 1");
  ASSERT_EQ(update.status, 200) << update.raw;
  EXPECT_EQ(update.body["message"], "操作影响了5行数据");

  // The second insert repeats key 6, so the batch stops there. Row 6 from the first statement
  // stays and row 7 is never inserted, giving 5 + 1 = 6 rows.
  Answer failed = Execute(
      "INSERT INTO t VALUES (6, 0); INSERT INTO t VALUES (6, 1); INSERT INTO t VALUES (7, 0)");
  EXPECT_EQ(failed.status, 500);
  ASSERT_TRUE(failed.body["error"].is_string()) << failed.raw;
  EXPECT_EQ(failed.body.size(), 1u);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM t"), 6);  // the first stays, the third never ran

  // EXPLAIN answers as execute and is recorded as other.
  Answer explain = Execute("EXPLAIN SELECT 1");
  ASSERT_EQ(explain.status, 200) << explain.raw;
  EXPECT_EQ(explain.body["type"], "execute");

  json history = History(4);
  ASSERT_EQ(history.size(), 4u);
  // The batch is recorded as one dml entry, with its final semicolon dropped and its rows summed.
  // The failed batch is recorded as only its failing statement, with 0 rows and the same error
  // text as the answer.
  EXPECT_EQ(history[3]["sql"],
            "INSERT INTO t VALUES (1, 0); INSERT INTO t VALUES (2, 0);\n"
            "INSERT INTO t VALUES (3, 0), (4, 0), (5, 0)");
  EXPECT_EQ(history[3]["type"], "dml");
  EXPECT_EQ(history[3]["rows_affected"], 5);
  EXPECT_EQ(history[2]["sql"], "UPDATE t SET b = 1");
  EXPECT_EQ(history[1]["sql"], "INSERT INTO t VALUES (6, 1)");
  EXPECT_EQ(history[1]["type"], "dml");
  EXPECT_EQ(history[1]["rows_affected"], 0);
  EXPECT_EQ(history[1]["error"], failed.body["error"]);
  EXPECT_EQ(history[0]["type"], "other");
}

TEST_P(ExecTest, HistoryTypesOfDdlAndOther) {
  Setup("CREATE TABLE t (a int)");
  // Each backend runs one session setting, recorded as other. TRUNCATE, or DROP TABLE on SQLite,
  // is recorded as ddl, and the WITH query as query.
  const std::string set_sql = GetParam().db_kind == common::DbKind::kMySQL ? "SET NAMES utf8"
                              : GetParam().db_kind == common::DbKind::kPostgreSQL
                                  ? "SET search_path TO public"
                                  : "PRAGMA user_version = 1";
  const std::string truncate =
      GetParam().db_kind == common::DbKind::kSQLite ? "DROP TABLE t" : "TRUNCATE TABLE t";
  ASSERT_EQ(Execute(truncate).status, 200);
  ASSERT_EQ(Execute(set_sql).status, 200);
  ASSERT_EQ(Execute("WITH x AS (SELECT 1 AS a) SELECT a FROM x").status, 200);
  json history = History(3);
  ASSERT_EQ(history.size(), 3u);
  EXPECT_EQ(history[2]["type"], "ddl");
  EXPECT_EQ(history[1]["type"], "other");
  EXPECT_EQ(history[0]["type"], "query");
}

// Unlike execute-sql, execute-real runs a mixed CREATE and INSERT script, and its message counts
// the two inserted rows.
TEST_P(ExecTest, ExecuteRealRunsScriptsAsGiven) {
  Answer mixed = ExecuteReal("CREATE TABLE a (x int); INSERT INTO a VALUES (1), (2);");
  ASSERT_EQ(mixed.status, 200) << mixed.raw;
  EXPECT_EQ(mixed.body,
            json({{"code", 200}, {"type", "execute"}, {"message", "操作影响了2行数据"}}));

  Answer failed = ExecuteReal(
      "INSERT INTO a VALUES (3); INSERT INTO no_such_table VALUES (1); INSERT INTO a "
      "VALUES (4)");
  EXPECT_EQ(failed.status, 500);
  EXPECT_TRUE(failed.body["error"].is_string()) << failed.raw;
  // The failing second statement stops the script: row 3 stays and row 4 never runs, so a holds 1,
  // 2 and 3.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM a"), 3);

  struct Case {
    json body;
    int status;
    const char* error;
  };
  json base = Request("SELECT 1");
  auto with = [&](const char* key, json value) {
    json b = base;
    if (value.is_null()) {
      b.erase(key);
    } else {
      b[key] = value;
    }
    return b;
  };
  // A comment-only, blank or non-string sql, a blank dbType or a missing dsn each answer 400 with
  // a message. An undecodable dsn fails only when connecting, with 500.
  const Case cases[] = {
      {with("sql", "-- only a comment"), 400, "sql 参数格式不正确"},
      {with("dsn", "%%%"), 500, nullptr},
      {with("sql", "   "), 400, "sql 参数格式不正确"},
      {with("dbType", " "), 400, "dbType 参数格式不正确"},
      {with("dsn", nullptr), 400, "dsn 参数格式不正确"},
      {with("sql", 5), 400, "sql 参数格式不正确"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    Answer a = PostJson(*server_, "/api/execute-real", c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.error) {
      EXPECT_EQ(a.body, json({{"error", c.error}}));
    }
  }
  // A blank sql is refused before connecting: even an undecodable dsn gets the sql message.
  json blank = with("sql", "   ");
  blank["dsn"] = "%%%";
  EXPECT_EQ(PostJson(*server_, "/api/execute-real", blank).body,
            json({{"error", "sql 参数格式不正确"}}));
  // A body that is JSON but not an object is refused with 400.
  Answer not_object = PostJson(*server_, "/api/execute-real", "[1]");
  EXPECT_EQ(not_object.status, 400);
  // Nothing of it is recorded.
  EXPECT_EQ(PostJson(*server_, "/api/query-history/list", "{}").body["total"], 0);
}

TEST_P(ExecTest, ExportWritesTheCsvFile) {
  Setup("CREATE TABLE p (id int, name varchar(20))");
  // Each value exercises one CSV rule: a comma and a quote, NULL, an empty string, a newline, and
  // a lone carriage return.
  Setup("INSERT INTO p VALUES (1, 'a,\"b'), (2, NULL), (3, ''), (4, 'x\ny'), (5, 'r\rs')");
  // The doubled trailing semicolon is accepted as a single query.
  json body = Request("SELECT id, name FROM p ORDER BY id;;");
  auto r = server_->Post("/api/export-data", body.dump());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The file starts with the UTF-8 byte order mark and ends each record with CRLF. Fields
  // containing a comma, quote or newline are quoted, with inner quotes doubled. NULL is written as
  // the text NULL, an empty string as nothing, and a lone carriage return is left unquoted.
  EXPECT_EQ(r->body,
            "\xEF\xBB\xBFid,name\r\n1,\"a,\"\"b\"\r\n2,NULL\r\n3,\r\n4,\"x\ny\"\r\n5,r\rs\r\n");
  // Content-Length must match the body exactly.
  EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size()));
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(r->get_header_value("Content-Description"), "File Transfer");
  EXPECT_EQ(r->get_header_value("Content-Transfer-Encoding"), "binary");
  EXPECT_EQ(r->get_header_value("Expires"), "0");
  EXPECT_EQ(r->get_header_value("Cache-Control"), "must-revalidate");
  EXPECT_EQ(r->get_header_value("Pragma"), "public");
  const std::string disposition = r->get_header_value("Content-Disposition");
  const std::string prefix = "attachment; filename=" + database_ + "_export_";
  // The file name is the database name, then _export_, then 14 digits, then .csv.
  ASSERT_EQ(disposition.rfind(prefix, 0), 0u) << disposition;
  const std::string stamp = disposition.substr(prefix.size());
  ASSERT_EQ(stamp.size(), 14u + 4) << disposition;
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), 14u);
  EXPECT_EQ(stamp.substr(14), ".csv");

  if (GetParam().db_kind == common::DbKind::kSQLite) {
    // The database name only names the file here; its blanks become underscores.
    json named = Request("SELECT 1 AS x");
    named["database"] = "my db";
    auto n = server_->Post("/api/export-data", named.dump());
    ASSERT_TRUE(n);
    EXPECT_EQ(
        n->get_header_value("Content-Disposition").rfind("attachment; filename=my_db_export_", 0),
        0u);
  }

  struct Case {
    const char* sql;
    int status;
    const char* error;
  };
  // Non-select text is refused with 400 and two queries with 500. A failing query also gets 500,
  // and its body must still be a JSON object.
  const Case cases[] = {
      {"DELETE FROM p", 400, "just export select SQL"},
      {"SELECT 1; SELECT 2", 500, "SQL type error"},
      {"SELECT * FROM no_such_table", 500, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Answer a = PostJson(*server_, "/api/export-data", Request(c.sql));
    EXPECT_EQ(a.status, c.status);
    ASSERT_TRUE(a.body.is_object()) << a.raw;
    if (c.error) {
      EXPECT_EQ(a.body, json({{"error", c.error}}));
    }
  }
  // The refused DELETE removed nothing.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM p"), 5);
  json no_database = Request("SELECT 1 AS x");
  no_database.erase("database");
  Answer missing = PostJson(*server_, "/api/export-data", no_database);
  // Without database, the route answers 500 with an empty body.
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.raw, "");
}

// The client gives up after one second. The server must then cancel the 30-second sleep, so the
// admin session sees no running sleep within three seconds of sending, and the server must still
// serve the next query.
TEST_P(ExecTest, ClientThatGoesAwayCancelsItsQuery) {
  if (!GetParam().sleep_sql) GTEST_SKIP() << "SQLite has no sleep function";
  httplib::Client client("127.0.0.1", server_->port());
  client.set_read_timeout(1, 0);
  const auto start = std::chrono::steady_clock::now();
  auto r =
      client.Post("/api/execute-sql", Request(GetParam().sleep_sql).dump(), "application/json");
  EXPECT_FALSE(r);  // the client gave up after one second and closed its connection
  client.stop();

  int64_t running = -1;
  // Polls every 50 ms until the sleeping session is gone or three seconds have passed since the
  // request started.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
    running = Scalar(GetParam().running_sql);
    if (running == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(running, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  Answer next = Execute("SELECT 2 AS two");
  ASSERT_EQ(next.status, 200) << next.raw;
  EXPECT_EQ(next.body["data"]["rows"][0]["two"], 2);
}

TEST_P(ExecTest, ConcurrentExecutionsAreAllRecorded) {
  if (GetParam().db_kind == common::DbKind::kSQLite) {
    GTEST_SKIP() << "a SQLite file takes one writer at a time; concurrent inserts fail busy";
  }
  Setup("CREATE TABLE c (a int)");
  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // Six threads send five requests each, inserting on even turns and counting on odd ones. That
  // makes 6 × 5 = 30 requests, all expected to answer 200 and to appear in the history.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string sql = (i % 2 == 0) ? "INSERT INTO c VALUES (" + std::to_string(t) + ")"
                                             : "SELECT COUNT(*) AS n FROM c";
        if (Execute(sql).status == 200) ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kEach);
  EXPECT_EQ(History(kThreads * kEach).size(), static_cast<size_t>(kThreads * kEach));
}

// Instances are named by prefix, MYSQL or PG, and SQLITE for the entry without one.
INSTANTIATE_TEST_SUITE_P(Backends, ExecTest, ::testing::ValuesIn(kBackends), [](const auto& info) {
  return std::string(info.param.prefix ? info.param.prefix : "SQLITE");
});

// MariaDB's binary, bit, blob and geometry cells.
class MySQLCellsTest : public ExecTest {};

// Expected cells: BIT(8) as the number 5, VARBINARY as lowercase hex, LONGBLOB and GEOMETRY as
// size placeholders, DECIMAL as a string keeping 12.50, and JSON and ENUM as their text. The
// column types report GEOMETRY as nullable, DECIMAL with precision 5 and scale 2, and no length
// for BIT.
TEST_P(MySQLCellsTest, ByteStringsFollowTheirColumnTypes) {
  Setup(
      "CREATE TABLE v (b BIT(8), vb VARBINARY(4), lb LONGBLOB, g GEOMETRY, d DECIMAL(5,2), "
      "j JSON, e ENUM('x','y'))");
  Setup(
      "INSERT INTO v VALUES (b'00000101', 0x00FF, REPEAT('a', 1024), POINT(1, 2), 12.50, "
      "'{\"k\": 1}', 'y')");
  Answer a = Execute("SELECT * FROM v");
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["data"]["rows"][0], json::parse(R"({"b":5,"vb":"00ff",
      "lb":"<BLOB: 1024 bytes>","g":"<GEOMETRY: 25 bytes>","d":"12.50","j":"{\"k\": 1}","e":"y"})"));
  const json& types = a.body["data"]["columnTypes"];
  EXPECT_EQ(types[3]["nullable"], true);
  EXPECT_EQ(types[4]["precision"], 5);
  EXPECT_EQ(types[4]["scale"], 2);
  EXPECT_TRUE(types[0]["length"].is_null());
}

// Only the first backend entry, MySQL, runs these cases.
INSTANTIATE_TEST_SUITE_P(MariaDB, MySQLCellsTest, ::testing::Values(kBackends[0]),
                         [](const auto&) { return std::string("MYSQL"); });

}  // namespace
