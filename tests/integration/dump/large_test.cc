// A table of many rows exports and imports on a default-configured server: the MySQL dump is cut
// into INSERT statements below the packet limit, and both imports take the file statement by
// statement. TL_DUMP_LARGE_ROWS sets the row count: 100,000 by default, so the sanitizer build
// stays within a minute; bench/dump_bench.sh runs the same round trip with 1,000,000 rows
// (TL_DUMP_LARGE_ROWS=1000000 runs it here).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "dump_env.h"

namespace dump_test {
namespace {

using common::DbKind;
using testing_support::ServerProcess;
using testing_support::TempDir;

// An unset or empty variable gives 100,000; a value atol cannot read gives 0.
long RowCount() {
  const char* v = std::getenv("TL_DUMP_LARGE_ROWS");
  return v && *v ? std::atol(v) : 100000;
}

// One backend's fixture. The digest reduces the whole table to a single row, so source and copy
// are compared without fetching every row.
struct Large {
  DbKind kind;
  const char* db_type;
  const char* create;  // {n} stands for the row count
  const char* fill;
  const char* digest;  // one row: the table's content summed up
};

// Every row's s carries a doubled quote and a backslash, and b carries four bytes made from the
// row number. The MySQL digest XORs per-row CRC32s and so ignores row order; the PostgreSQL one
// hashes rows joined in id order.
const Large kCases[] = {
    {DbKind::kMySQL, "mysql",
     "CREATE TABLE big (id INT AUTO_INCREMENT PRIMARY KEY, n BIGINT, s VARCHAR(60), "
     "b VARBINARY(16))",
     "INSERT INTO big (n, s, b) SELECT seq * 7919, CONCAT('row ', seq, ' it''s \\\\ ok'), "
     "UNHEX(LPAD(HEX(seq), 8, '0')) FROM seq_1_to_{n}",
     "SELECT COUNT(*), SUM(n), BIT_XOR(CRC32(CONCAT_WS('|', id, s, HEX(b)))), "
     "MAX(LENGTH(s)) FROM big"},
    {DbKind::kPostgreSQL, "postgresql",
     "CREATE TABLE big (id serial PRIMARY KEY, n bigint, s varchar(60), b bytea)",
     "INSERT INTO big (n, s, b) SELECT g::bigint * 7919, 'row ' || g || ' it''s \\ ok', "
     "int4send(g) FROM generate_series(1, {n}) g",
     "SELECT count(*), sum(n), md5(string_agg(id || '|' || s || '|' || encode(b, 'hex'), ',' "
     "ORDER BY id)), max(length(s)) FROM big"},
};

// Only the first {n} is replaced; each fill holds exactly one.
std::string WithCount(std::string sql, long n) {
  size_t at = sql.find("{n}");
  if (at != std::string::npos) sql.replace(at, 3, std::to_string(n));
  return sql;
}

TEST(DumpLargeTest, LargeTableExportsAndImports) {
  if (Env("TL_TEST_MYSQL_PORT").empty()) GTEST_SKIP() << "test servers not set (run make test)";
  TempDir tmp;
  ServerProcess server;
  ASSERT_TRUE(server.ready());
  const long rows = RowCount();
  for (const Large& c : kCases) {
    SCOPED_TRACE(c.db_type);
    // The pid suffix keeps concurrent runs on the same servers apart.
    std::string src = "tl_dump_big_src_" + std::to_string(getpid());
    std::string dst = "tl_dump_big_dst_" + std::to_string(getpid());
    RecreateDatabase(c.kind, src);
    RecreateDatabase(c.kind, dst);
    {
      // The block ends h before the export, so the fill's connection is not held during it.
      auto h = Open(c.kind, src);
      Exec(*h, c.create);
      Exec(*h, WithCount(c.fill, rows));
    }
    bool mysql = c.kind == DbKind::kMySQL;
    // MySQL exports and imports through a DSN with no database and name the database in the
    // request; PostgreSQL exports through the postgres database, while its import gets a DSN that
    // already names dst and no database field.
    std::string base = mysql ? MySQLDSN("") : PgDSN("postgres");
    nlohmann::json body = {{"exportType", "data"},
                           {"nodeType", "table"},
                           {"nodeName", "big"},
                           {"dbType", c.db_type},
                           {"dsn", common::Base64Encode(base)},
                           {"database", src}};
    std::string file = tmp.path() + "/big.sql";
    std::string headers;
    auto t0 = std::chrono::steady_clock::now();
    // On failure the file holds the server's error body, printed with the assertion.
    ASSERT_EQ(CurlExport(server, body, file, &headers), 200) << testing_support::ReadFile(file);
    auto t1 = std::chrono::steady_clock::now();
    Answer a = mysql ? CurlImport(server, c.db_type, base, dst, "", file)
                     : CurlImport(server, c.db_type, PgDSN(dst), "", "", file);
    auto t2 = std::chrono::steady_clock::now();
    ASSERT_EQ(a.status, 200) << a.body.dump();
    using ms = std::chrono::milliseconds;
    std::printf("%s: %ld rows, dump %zu bytes, export %lld ms, import %lld ms\n", c.db_type, rows,
                testing_support::ReadFile(file).size(),
                static_cast<long long>(std::chrono::duration_cast<ms>(t1 - t0).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(t2 - t1).count()));
    auto src_h = Open(c.kind, src);
    auto dst_h = Open(c.kind, dst);
    auto want = Rows(*src_h, c.digest);
    auto got = Rows(*dst_h, c.digest);
    // Each digest query yields exactly one row, so anything else means the query failed.
    ASSERT_EQ(want.size(), 1u);
    ASSERT_EQ(got.size(), 1u);
    for (size_t i = 0; i < want[0].size(); ++i) {
      EXPECT_EQ(db::DebugString(got[0][i]), db::DebugString(want[0][i])) << "digest column " << i;
    }
    // The digest's first column is the row count, so this also confirms the fill produced every
    // row.
    EXPECT_EQ(db::DebugString(want[0][0]), std::to_string(rows));
    // The handles are released before the databases are dropped.
    src_h.reset();
    dst_h.reset();
    DropDatabase(c.kind, src);
    DropDatabase(c.kind, dst);
  }
}

}  // namespace
}  // namespace dump_test
