// Dumps that restore: a MySQL database and a PostgreSQL schema holding the common types are
// exported through /api/export, loaded back through /api/import and by the mysql and psql
// clients, and read back identical; mysqldump and pg_dump --inserts files load through
// /api/import; and the endpoints' failure answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "dump_env.h"
#include "http_client.h"

namespace dump_test {
namespace {

using common::DbKind;
using nlohmann::json;
using testing_support::ServerProcess;
using testing_support::TempDir;

// The 256 byte values from 0 to 255 in ascending order; FillMySQL also stores them reversed.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Texts every dump must carry through unchanged (PostgreSQL text cannot hold NUL; MySQL's can).
const char* const kTexts[] = {
    "it's a \"quote\"",    "back\\slash\\",         "line\nbreak and\r\nwindows\rcr",
    "中文 ünïcödé 🎉",      "ctrl-z \x1a and tab\t", "",
    "'; DROP TABLE t; --",
};

// Row order comes from the ORDER BY in sql. A differing row or column count stops this helper
// only; cells are compared with == and printed through DebugString only for the failure message.
void ExpectSameRows(db::Handle& a, db::Handle& b, const std::string& sql) {
  std::vector<db::Row> want = Rows(a, sql);
  std::vector<db::Row> got = Rows(b, sql);
  ASSERT_EQ(want.size(), got.size()) << sql;
  for (size_t i = 0; i < want.size(); ++i) {
    ASSERT_EQ(want[i].size(), got[i].size()) << sql << " row " << i;
    for (size_t j = 0; j < want[i].size(); ++j) {
      EXPECT_TRUE(want[i][j] == got[i][j])
          << sql << " row " << i << " column " << j << ": want " << db::DebugString(want[i][j])
          << ", got " << db::DebugString(got[i][j]);
    }
  }
}

// One server process and one temporary directory serve every test of the suite: SetUpTestSuite
// creates them before the first test and TearDownTestSuite deletes them after the last.
class DumpRoundTripTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp_ = new TempDir();
    // The server's TMPDIR points inside the test's directory, so TearDown can see any upload it
    // saved under db_import.
    std::filesystem::create_directories(tmp_->path() + "/server-tmp");
    ServerProcess::Options opts;
    opts.env["TMPDIR"] = tmp_->path() + "/server-tmp";
    server_ = new ServerProcess(opts);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete tmp_;
  }
  // The server must be up even when the test then skips for want of test servers.
  void SetUp() override {
    ASSERT_TRUE(server_->ready());
    if (Env("TL_TEST_MYSQL_PORT").empty()) GTEST_SKIP() << "test servers not set (run make test)";
  }
  void TearDown() override {
    // No saved upload outlives its import, whatever the outcome.
    std::string dir = tmp_->path() + "/server-tmp/db_import";
    // The directory need not exist when no import has saved anything yet.
    if (std::filesystem::exists(dir)) {
      EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
  }
  static std::string Path(const std::string& name) { return tmp_->path() + "/" + name; }
  // With pid 4242, Name("my_src") gives tl_dump_my_src_4242.
  static std::string Name(const char* what) {
    return std::string("tl_dump_") + what + "_" + std::to_string(getpid());
  }

  static ServerProcess* server_;
  static TempDir* tmp_;
};
ServerProcess* DumpRoundTripTest::server_ = nullptr;
TempDir* DumpRoundTripTest::tmp_ = nullptr;

void FillMySQL(db::Handle& h) {
  // AUTO_INCREMENT=40 makes the seven kTexts rows ids 40 to 46; together with the explicit id 1000
  // these are the ids child`s refers to.
  Exec(h,
       "CREATE TABLE t (id INT AUTO_INCREMENT PRIMARY KEY, i BIGINT, u BIGINT UNSIGNED, "
       "d DECIMAL(12,4), f FLOAT, g DOUBLE, s VARCHAR(200), x TEXT, b BLOB, vb VARBINARY(300), "
       "dt DATE, ts DATETIME(6), tm TIMESTAMP NULL, ok BOOLEAN, j JSON, "
       "du DECIMAL(30,10) UNSIGNED, z INT(6) UNSIGNED ZEROFILL, "
       "l1 VARCHAR(40) CHARACTER SET latin1 COLLATE latin1_german2_ci, "
       "e ENUM('a','b''c'), st SET('x','y'), bt BIT(10), yr YEAR, tt TIME(3), "
       "gv BIGINT AS (i % 1000) VIRTUAL, gs VARCHAR(210) AS (CONCAT(s, '!')) PERSISTENT, "
       "hidden INT INVISIBLE DEFAULT 7, "
       "changed TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3) ON UPDATE CURRENT_TIMESTAMP(3), "
       "UNIQUE KEY s_ix (s(20), dt DESC), KEY gv_ix (gv)) "
       "DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci AUTO_INCREMENT=40");
  // The doubled backtick makes the table name child`s, so dump and restore must quote a name
  // holding a backtick.
  Exec(h,
       "CREATE TABLE `child``s` (id INT PRIMARY KEY, t_id INT, "
       "FOREIGN KEY (t_id) REFERENCES t (id))");
  // The view exists so the export test can check that a data export leaves it out.
  Exec(h, "CREATE VIEW v AS SELECT id, s FROM t");
  std::string bytes = AllBytes();
  std::string reversed(bytes.rbegin(), bytes.rend());
  int n = 0;
  for (const char* text : kTexts) {
    // Values bind to the ? marks in order; bt takes the literal b'1010000001' instead. i and u
    // start at the ends of their ranges and move one step in per row.
    Exec(h,
         "INSERT INTO t (i, u, d, f, g, s, x, b, vb, dt, ts, tm, ok, j, du, z, l1, e, st, bt, yr, "
         "tt, hidden, changed) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, b'1010000001', ?, ?, ?, "
         "'2001-02-03 04:05:06.789')",
         {db::Value(-9223372036854775807LL + n),
          db::Value(18446744073709551615ULL - n),
          db::Value("-12345678.1234"),
          db::Value(1.5 * n),
          db::Value(3.141592653589793e-7 * n),
          db::Value(text),
          db::Value(std::string(text) + std::string("\0nul", 4)),
          db::Value::Bytes(bytes),
          db::Value::Bytes(reversed),
          db::Value("2024-03-09"),
          db::Value("2024-03-09 17:05:00.123456"),
          db::Value("2024-03-09 17:05:00"),
          db::Value(n % 2 == 0),
          db::Value(R"({"a": [1, "x\"y\\z"], "b": null})"),
          db::Value("12345678901234567890.0123456789"),
          db::Value(int64_t{42 + n}),
          db::Value("Größe Ä " + std::to_string(n)),
          db::Value(n % 2 ? "a" : "b'c"),
          db::Value("x,y"),
          db::Value(int64_t{1990 + n}),
          db::Value("-838:59:58.125"),
          db::Value(int64_t{n})});
    ++n;
  }
  Exec(h, "INSERT INTO t (id) VALUES (1000)");  // every other column NULL
  // Both child rows point at real t rows: 40 is the first kTexts row, 1000 the near-empty one.
  Exec(h, "INSERT INTO `child``s` VALUES (1, 40), (2, 1000)");
}

void ExpectSameMySQL(db::Handle& src, db::Handle& dst) {
  // SELECT * skips INVISIBLE columns, so hidden is named explicitly.
  ExpectSameRows(src, dst, "SELECT *, hidden FROM t ORDER BY id");
  ExpectSameRows(src, dst, "SELECT * FROM `child``s` ORDER BY id");
  // The definitions come back as they were: column types with their precision, sign, character
  // set and collation, generated columns, keys, and the auto-increment counter.
  for (const char* table : {"t", "child`s"}) {
    // Table names go through common::QuoteIdentifier because child`s holds a backtick.
    std::string name = common::QuoteIdentifier(DbKind::kMySQL, table);
    ExpectSameRows(src, dst, "SHOW CREATE TABLE " + name);
  }
}

TEST_F(DumpRoundTripTest, MySQLDumpRestoresThroughImportAndClientAndMysqldumpFilesLoad) {
  const std::string src = Name("my_src"), dst = Name("my_dst");
  RecreateDatabase(DbKind::kMySQL, src);
  auto src_h = Open(DbKind::kMySQL, src);
  ASSERT_NO_FATAL_FAILURE(FillMySQL(*src_h));

  std::string headers;
  std::string file = Path("my.sql");
  // For a MySQL database export, nodeName names the database and the DSN names none.
  int status = CurlExport(*server_,
                          {{"exportType", "data"},
                           {"nodeType", "database"},
                           {"nodeName", src},
                           {"dbType", "mysql"},
                           {"dsn", common::Base64Encode(MySQLDSN(""))}},
                          file, &headers);
  ASSERT_EQ(status, 200) << testing_support::ReadFile(file);
  EXPECT_NE(headers.find("Content-Type: application/octet-stream"), std::string::npos);
  // The attachment is named mysql_<database>_data_<stamp>.sql.
  size_t at = headers.find("Content-Disposition: attachment; filename=mysql_" + src + "_data_");
  ASSERT_NE(at, std::string::npos) << headers;
  // The 18 characters after _data_ must be 14 digits and then .sql; find_first_not_of returning 14
  // proves the first 14 are all digits.
  std::string stamp = headers.substr(headers.find("_data_", at) + 6, 18);
  EXPECT_EQ(stamp.substr(14, 4), ".sql");
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), 14u);
  std::string text = testing_support::ReadFile(file);
  // rfind with position 0 is a starts-with test.
  EXPECT_EQ(text.rfind("-- MySQL dump by QuillmereDB (", 0), 0u);
  EXPECT_NE(text.find("-- Host: localhost    Database: " + src + "\n"), std::string::npos);
  EXPECT_EQ(text.find("`v`"), std::string::npos) << "a data export leaves views out";
  EXPECT_NE(text.find("\n-- Dump completed on "), std::string::npos);

  // Through /api/import.
  RecreateDatabase(DbKind::kMySQL, dst);
  Answer a = CurlImport(*server_, "mysql", MySQLDSN(""), dst, "", file);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  // A successful import answers with a body holding nothing but this one message field.
  EXPECT_EQ(a.body, json({{"message", "导入成功"}}));
  auto dst_h = Open(DbKind::kMySQL, dst);
  ExpectSameMySQL(*src_h, *dst_h);

  // Through the mysql client.
  RecreateDatabase(DbKind::kMySQL, dst);
  // The mysql client reads the dump on stdin with dst as its default database, so the file must
  // load without any help from the server's import.
  ASSERT_EQ(Shell(MySQLPasswordEnv() + "mysql " + MySQLClientArgs() + " " + dst + " < " +
                  ShellQuote(file)),
            0);
  dst_h = Open(DbKind::kMySQL, dst);
  ExpectSameMySQL(*src_h, *dst_h);

  // A mysqldump file through /api/import.
  std::string tool_file = Path("mysqldump.sql");
  // A file written by mysqldump itself, to show that /api/import takes that format too.
  ASSERT_EQ(Shell(MySQLPasswordEnv() + "mysqldump " + MySQLClientArgs() + " " + src + " > " +
                  ShellQuote(tool_file)),
            0);
  RecreateDatabase(DbKind::kMySQL, dst);
  a = CurlImport(*server_, "mysql", MySQLDSN(""), dst, "", tool_file);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  dst_h = Open(DbKind::kMySQL, dst);
  ExpectSameMySQL(*src_h, *dst_h);

  DropDatabase(DbKind::kMySQL, src);
  DropDatabase(DbKind::kMySQL, dst);
}

void FillPostgreSQL(db::Handle& h) {
  Exec(h, "CREATE SCHEMA shop");
  // Besides the common types, t holds identity, generated, array, collated and CHECK-constrained
  // columns, whose definitions PostgreSQLDefinitions later compares.
  Exec(h,
       "CREATE TABLE shop.t (id serial PRIMARY KEY, i bigint, n numeric(12,4), r real, "
       "dp double precision, s varchar(200) NOT NULL DEFAULT 'x', x text UNIQUE, b bytea, "
       "dt date, ts timestamp, tz timestamptz, ok boolean, j jsonb, js json, "
       "k int GENERATED BY DEFAULT AS IDENTITY, \"Mixed Case\" int CHECK (\"Mixed Case\" > 0), "
       "ka bigint GENERATED ALWAYS AS IDENTITY (START WITH 10 INCREMENT BY 3), "
       "arr int[], tags text[], c text COLLATE \"C\", t3 timestamp(3), bits bit varying(12), "
       "g numeric GENERATED ALWAYS AS (n * 2) STORED)");
  // Sorted before t, and referring to it: its foreign key can only be added after t exists.
  Exec(h, "CREATE TABLE shop.pair (x int, y int, PRIMARY KEY (y, x))");
  // The foreign key lists pair's key columns as (y, x), the order pair's primary key declares
  // them.
  Exec(h,
       "CREATE TABLE shop.a_child (id int PRIMARY KEY, t_id int REFERENCES shop.t (id), "
       "note text, px int, py int, "
       "FOREIGN KEY (py, px) REFERENCES shop.pair (y, x) ON DELETE CASCADE)");
  Exec(h, "CREATE INDEX a_child_t ON shop.a_child (t_id)");
  // A partial expression index, an index with DESC, NULLS FIRST and INCLUDE, and a GIN index; all
  // come back through pg_get_indexdef in the comparison.
  Exec(h, "CREATE UNIQUE INDEX t_lower_c ON shop.t (lower(c)) WHERE c IS NOT NULL");
  Exec(h, "CREATE INDEX t_multi ON shop.t (s DESC, \"Mixed Case\" NULLS FIRST) INCLUDE (i)");
  Exec(h, "CREATE INDEX t_tags ON shop.t USING gin (tags)");
  Exec(h, "CREATE VIEW shop.v AS SELECT id, s FROM shop.t");
  std::string bytes = AllBytes();
  int n = 0;
  for (const char* text : kTexts) {
    // $14 serves both "Mixed Case" and the int array, $6 serves x, tags and c, and $9 is cast for
    // t3. "Mixed Case" is n + 1 so its CHECK (> 0) holds from the first row on; js keeps its
    // double space, which json stores as written.
    Exec(h,
         "INSERT INTO shop.t (i, n, r, dp, s, x, b, dt, ts, tz, ok, j, js, \"Mixed Case\", arr, "
         "tags, c, t3, bits) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, "
         "ARRAY[$14::int, NULL, -$14::int], ARRAY[$6, 'a,b', NULL], $6, $9::timestamp, "
         "B'101100111')",
         {db::Value(-9223372036854775807LL + n), db::Value("-12345678.1234"), db::Value(1.5 * n),
          db::Value(3.141592653589793e-7 * n), db::Value(text), db::Value(std::string("x") + text),
          db::Value::Bytes(bytes), db::Value("2024-03-09"), db::Value("2024-03-09 17:05:00.123456"),
          db::Value("2024-03-09 17:05:00.5+05:30"), db::Value(n % 2 == 0),
          db::Value(R"({"a": [1, "x\"y\\z"], "b": null})"), db::Value(R"({"keep":  "layout"})"),
          db::Value(n + 1)});
    ++n;
  }
  // Only s is given; x is NULL here, and NULLs do not collide under UNIQUE.
  Exec(h, "INSERT INTO shop.t (id, s) VALUES (1000, 'only')");
  Exec(h, "INSERT INTO shop.pair VALUES (1, 2), (3, 4)");
  // Row 1 points at pair (x 1, y 2) and row 2 at (x 3, y 4) through (py, px).
  Exec(h, "INSERT INTO shop.a_child VALUES (1, 1, 'a', 1, 2), (2, 1000, NULL, 3, 4)");
}

// What a restore must bring back beside the rows, read from the catalogue of the schema (a view
// comes back as a table of its columns, so tables named v, where the fixtures keep their views,
// are left out).
std::vector<std::string> PostgreSQLDefinitions(const std::string& schema) {
  // Each query reads the catalogue of schema @.
  const char* const queries[] = {
      // Columns: type with its modifiers, NOT NULL, identity, generation, default, collation, and
      // whether the column is the table's own or inherited.
      "SELECT c.relname, a.attnum, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
      "a.attidentity, a.attgenerated, pg_get_expr(d.adbin, d.adrelid), co.collname, "
      "a.attislocal, a.attinhcount, pg_get_serial_sequence('@.' || quote_ident(c.relname), "
      "a.attname) FROM pg_class c JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND "
      "NOT a.attisdropped LEFT JOIN pg_attrdef d ON d.adrelid = c.oid AND d.adnum = a.attnum "
      "LEFT JOIN pg_collation co ON co.oid = a.attcollation WHERE c.relnamespace = "
      "'@'::regnamespace AND c.relkind IN ('r', 'p') AND c.relname <> 'v' ORDER BY 1, 2",
      // Constraints of tables and domains.
      "SELECT conrelid::regclass::text, contypid::regtype::text, conname, "
      "pg_get_constraintdef(oid), conislocal, coninhcount FROM pg_constraint WHERE connamespace = "
      "'@'::regnamespace ORDER BY 1, 2, 3",
      "SELECT i.relname, pg_get_indexdef(i.oid) FROM pg_index x JOIN pg_class i ON i.oid = "
      "x.indexrelid WHERE i.relnamespace = '@'::regnamespace ORDER BY 1",
      // Sequences: their settings and where they stand.
      "SELECT schemaname, sequencename, data_type::text, start_value, min_value, max_value, "
      "increment_by, cycle, cache_size, last_value FROM pg_sequences WHERE schemaname = '@' "
      "ORDER BY 2",
      // Inheritance and partitioning: the key, the parents and the bounds of every table.
      "SELECT c.relname, c.relkind, pg_get_partkeydef(c.oid), i.inhseqno, "
      "i.inhparent::regclass::text, pg_get_expr(c.relpartbound, c.oid) FROM pg_class c LEFT JOIN "
      "pg_inherits i ON i.inhrelid = c.oid WHERE c.relnamespace = '@'::regnamespace AND "
      "c.relkind IN ('r', 'p') AND c.relname <> 'v' ORDER BY 1, 4",
      // Types: enum labels in order, domains over their base types, composite attributes.
      "SELECT t.typname, t.typtype, format_type(t.typbasetype, t.typtypmod), t.typnotnull, "
      "t.typdefault, (SELECT collname FROM pg_collation WHERE oid = t.typcollation), (SELECT "
      "string_agg(enumlabel, '|' ORDER BY enumsortorder) FROM pg_enum "
      "WHERE enumtypid = t.oid), (SELECT string_agg(attname || ' ' || format_type(atttypid, "
      "atttypmod), ', ' ORDER BY attnum) FROM pg_attribute WHERE attrelid = t.typrelid AND "
      "t.typtype = 'c') FROM pg_type t LEFT JOIN pg_class r ON r.oid = t.typrelid WHERE "
      "t.typnamespace = '@'::regnamespace AND t.typtype IN ('e', 'd', 'c') AND (r.relkind IS "
      "NULL OR r.relkind = 'c') ORDER BY 1",
  };
  std::vector<std::string> out;
  for (std::string sql : queries) {
    // Each @ becomes the schema name, and the search goes on after the inserted text, so
    // "'@'::regnamespace" becomes "'shop'::regnamespace". The name is spliced unquoted and must be
    // a plain lowercase identifier.
    for (size_t at = sql.find('@'); at != std::string::npos; at = sql.find('@', at)) {
      sql.replace(at, 1, schema);
      at += schema.size();
    }
    out.push_back(std::move(sql));
  }
  return out;
}

void ExpectSamePostgreSQL(db::Handle& src, db::Handle& dst) {
  // The rows first, then every catalogue query of PostgreSQLDefinitions.
  ExpectSameRows(src, dst, "SELECT * FROM shop.t ORDER BY id");
  ExpectSameRows(src, dst, "SELECT * FROM shop.pair ORDER BY x");
  ExpectSameRows(src, dst, "SELECT * FROM shop.a_child ORDER BY id");
  for (const std::string& sql : PostgreSQLDefinitions("shop")) ExpectSameRows(src, dst, sql);
}

TEST_F(DumpRoundTripTest, PostgreSQLDumpRestoresThroughImportAndPsqlAndPgDumpFilesLoad) {
  const std::string src = Name("pg_src"), dst = Name("pg_dst");
  RecreateDatabase(DbKind::kPostgreSQL, src);
  auto src_h = Open(DbKind::kPostgreSQL, src);
  ASSERT_NO_FATAL_FAILURE(FillPostgreSQL(*src_h));

  std::string headers;
  std::string file = Path("pg.sql");
  // For a PostgreSQL database export, nodeName and schema name the schema and database names the
  // database.
  int status = CurlExport(*server_,
                          {{"exportType", "data"},
                           {"nodeType", "database"},
                           {"nodeName", "shop"},
                           {"dbType", "postgresql"},
                           {"dsn", common::Base64Encode(PgDSN("postgres"))},
                           {"database", src},
                           {"schema", "shop"}},
                          file, &headers);
  ASSERT_EQ(status, 200) << testing_support::ReadFile(file);
  EXPECT_NE(headers.find("filename=postgresql_shop_data_"), std::string::npos) << headers;
  std::string text = testing_support::ReadFile(file);
  // The dump writes the primary key's index as its own CREATE INDEX IF NOT EXISTS; a_child_t,
  // which no constraint creates, has no IF NOT EXISTS.
  EXPECT_NE(text.find("CREATE INDEX IF NOT EXISTS \"t_pkey\""), std::string::npos);
  EXPECT_NE(text.find("CREATE INDEX \"a_child_t\""), std::string::npos);
  EXPECT_GT(text.find("FOREIGN KEY"), text.find("INSERT INTO \"t\""))
      << "foreign keys come after every table's rows";
  // AllBytes starts 00 01 02, so bytea must appear as a hex literal.
  EXPECT_NE(text.find("'\\x000102"), std::string::npos) << "bytea as a hex literal";
  const std::string footer = "\n--\n-- PostgreSQL database dump complete\n--\n\n";
  // The dump ends with exactly this footer.
  EXPECT_EQ(text.substr(text.size() - footer.size()), footer);

  // Through /api/import, into a fresh database whose schema exists.
  RecreateDatabase(DbKind::kPostgreSQL, dst);
  auto dst_h = Open(DbKind::kPostgreSQL, dst);
  // The import does not create the schema: the test creates it and names it in the request.
  Exec(*dst_h, "CREATE SCHEMA shop");
  Answer a = CurlImport(*server_, "postgresql", PgDSN(dst), "", "shop", file);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  ExpectSamePostgreSQL(*src_h, *dst_h);
  // The serial's sequence goes on where the source's stands, and the foreign key holds.
  auto next = Rows(*dst_h, "SELECT nextval('shop.t_id_seq')");
  ASSERT_EQ(next.size(), 1u);
  // The seven kTexts rows took ids 1 to 7 from the serial, and the explicit id 1000 does not
  // advance it, so nextval gives 8, that is std::size(kTexts) + 1.
  EXPECT_EQ(db::DebugString(next[0][0]), std::to_string(std::size(kTexts) + 1));
  // 4242 is no id of t, so the restored foreign key must refuse the row.
  EXPECT_FALSE(dst_h->Exec("INSERT INTO shop.a_child VALUES (9, 4242, NULL)").ok());

  // Through psql, in one transaction.
  RecreateDatabase(DbKind::kPostgreSQL, dst);
  dst_h = Open(DbKind::kPostgreSQL, dst);
  Exec(*dst_h, "CREATE SCHEMA shop");
  // PGOPTIONS makes shop the search path for unqualified names; -X skips the user's psqlrc, and -1
  // with ON_ERROR_STOP=1 runs the file as one transaction that any error aborts with a nonzero
  // exit.
  ASSERT_EQ(Shell(PgPasswordEnv() + "PGOPTIONS='-c search_path=shop' psql -q -X " + PgClientArgs() +
                  " -v ON_ERROR_STOP=1 -1 -d " + dst + " -f " + ShellQuote(file) + " > /dev/null"),
            0);
  ExpectSamePostgreSQL(*src_h, *dst_h);

  // A pg_dump --inserts file through /api/import.
  std::string tool_file = Path("pg_dump.sql");
  // pg_dump -n shop writes the schema's own CREATE SCHEMA, so dst is recreated without it and the
  // import gets no schema.
  ASSERT_EQ(Shell(PgPasswordEnv() + "pg_dump --inserts -n shop " + PgClientArgs() + " -d " + src +
                  " -f " + ShellQuote(tool_file)),
            0);
  RecreateDatabase(DbKind::kPostgreSQL, dst);
  a = CurlImport(*server_, "postgresql", PgDSN(dst), "", "", tool_file);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  dst_h = Open(DbKind::kPostgreSQL, dst);
  ExpectSamePostgreSQL(*src_h, *dst_h);

  // The handles are released before the databases are dropped.
  dst_h.reset();
  src_h.reset();
  DropDatabase(DbKind::kPostgreSQL, src);
  DropDatabase(DbKind::kPostgreSQL, dst);
}

// Exports a PostgreSQL schema, table or view with its rows through /api/export into file.
void ExportPostgreSQLData(const ServerProcess& server, const std::string& db,
                          const std::string& schema, const char* node_type,
                          const std::string& node_name, const std::string& file) {
  std::string headers;
  int status = CurlExport(server,
                          {{"exportType", "data"},
                           {"nodeType", node_type},
                           {"nodeName", node_name},
                           {"dbType", "postgresql"},
                           {"dsn", common::Base64Encode(PgDSN("postgres"))},
                           {"database", db},
                           {"schema", schema}},
                          file, &headers);
  // The ASSERT returns only from this helper; callers wrap it in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(status, 200) << testing_support::ReadFile(file);
}

// Loads a dump with psql in one transaction, the schema as the search path.
int PsqlLoad(const std::string& db, const std::string& schema, const std::string& file) {
  // The schema is spliced into a single-quoted PGOPTIONS unescaped, so it must hold no quote; the
  // result is psql's exit status.
  return Shell(PgPasswordEnv() + "PGOPTIONS='-c search_path=" + schema + "' psql -q -X " +
               PgClientArgs() + " -v ON_ERROR_STOP=1 -1 -d " + db + " -f " + ShellQuote(file) +
               " > /dev/null");
}

// A partitioned table with partitions whose names sort before their parents, a partition that is
// partitioned in turn and a default partition; tables that inherit from one or two others; a
// table without columns; enum, domain and composite types that depend on each other; an
// exclusion constraint; and NOT VALID constraints of a domain and a table.
void FillPartitionsAndTypes(db::Handle& h) {
  Exec(h, "CREATE SCHEMA parts");
  // Everything after this is created unqualified, so it lands in parts on the connection this SET
  // ran on.
  Exec(h, "SET search_path TO parts");
  // The labels carry a single quote, a backslash, double quotes and a $tl$ marker, each something
  // a dump's quoting must carry through.
  Exec(h, "CREATE TYPE mood AS ENUM ('sad', 'o''k', 'back\\slash \"q\"', 'happy', 'at $tl$ end')");
  // Sorted before the enum it is made from.
  Exec(h, "CREATE DOMAIN feeling AS mood CONSTRAINT not_sad CHECK (VALUE <> 'sad')");
  Exec(h,
       "CREATE DOMAIN pos AS int DEFAULT 1 NOT NULL CONSTRAINT positive CHECK (VALUE > 0) "
       "CONSTRAINT small CHECK (VALUE < 1000)");
  Exec(h, "CREATE DOMAIN code AS varchar(8) COLLATE \"C\"");
  Exec(h, "CREATE TYPE a_pair AS (m mood, n pos, c code)");
  Exec(h, "CREATE TABLE kind (id int PRIMARY KEY, name text)");
  Exec(h, "INSERT INTO kind VALUES (1, 'one'), (2, 'two')");
  Exec(h,
       "CREATE TABLE measure (id serial, at date NOT NULL, v int CHECK (v >= 0), m mood, "
       "moods mood[], f feeling, p pos, pr a_pair, kind int REFERENCES kind (id), "
       "PRIMARY KEY (id, at)) PARTITION BY RANGE (at)");
  Exec(h, "CREATE INDEX measure_v ON measure (v)");
  // The partition sorts before measure, and its own default of 5 for v is part of what must be
  // restored.
  Exec(h,
       "CREATE TABLE a_measure_2023 PARTITION OF measure (v WITH OPTIONS DEFAULT 5) "
       "FOR VALUES FROM ('2023-01-01') TO ('2024-01-01')");
  Exec(h, "CREATE INDEX a_measure_2023_m ON a_measure_2023 (m)");
  // A partition that is partitioned in turn by hash; its partitions b_2024_h0 and b_2024_h1 sort
  // before it.
  Exec(h,
       "CREATE TABLE measure_2024 PARTITION OF measure FOR VALUES FROM ('2024-01-01') TO "
       "('2025-01-01') PARTITION BY HASH (id)");
  Exec(h,
       "CREATE TABLE b_2024_h0 PARTITION OF measure_2024 FOR VALUES WITH (MODULUS 2, REMAINDER 0)");
  Exec(h,
       "CREATE TABLE b_2024_h1 PARTITION OF measure_2024 FOR VALUES WITH (MODULUS 2, REMAINDER 1)");
  // The default partition takes rows outside every range, here the 1999 row.
  Exec(h, "CREATE TABLE measure_default PARTITION OF measure DEFAULT");
  // The exclusion refuses overlapping ranges, but only among rows with id > 0.
  Exec(h,
       "CREATE TABLE booking (id int PRIMARY KEY, during tsrange, "
       "CONSTRAINT no_overlap EXCLUDE USING gist (during WITH &&) WHERE (id > 0))");
  // The 2023 dates go to a_measure_2023, the 2024 dates to the hash partitions and 1999 to
  // measure_default. The first row's p of 7 is what not_seven later breaks.
  Exec(h,
       "INSERT INTO measure (at, v, m, moods, f, p, pr, kind) VALUES "
       "('2023-05-01', 1, 'sad', '{sad,happy}', 'o''k', 7, ROW('happy', 3, 'x'), 1), "
       "('2023-12-31', DEFAULT, 'back\\slash \"q\"', '{}', NULL, DEFAULT, NULL, 2), "
       "('2024-02-02', 3, 'happy', NULL, 'happy', 9, ROW(NULL, 4, NULL), NULL), "
       "('2024-03-03', 4, 'o''k', '{o''k}', 'happy', 10, NULL, 1), "
       "('2024-04-04', 5, NULL, NULL, NULL, 11, NULL, NULL), "
       "('1999-01-01', 6, 'at $tl$ end', NULL, NULL, 12, NULL, 2)");
  Exec(h,
       "INSERT INTO booking VALUES (1, '[2024-01-01 10:00, 2024-01-01 11:00)'), "
       "(2, '[2024-01-01 11:00, 2024-01-01 12:00)')");
  // The CHECK passes the NULL note of base row 2.
  Exec(h, "CREATE TABLE base (id int PRIMARY KEY, note text CHECK (note <> ''))");
  Exec(h, "CREATE TABLE other (tag text)");
  // a_derived declares note again with its own default, so rows 3 and 4 get 'd' and the column
  // counts as both local and inherited.
  Exec(h, "CREATE TABLE a_derived (extra int, note text DEFAULT 'd') INHERITS (base)");
  // Two parents: ab_both gets id and note from base and tag from other, and its row shows up when
  // either parent is queried.
  Exec(h, "CREATE TABLE ab_both () INHERITS (base, other)");
  // A table with no columns still holds rows; its two rows are compared by count.
  Exec(h, "CREATE TABLE no_columns ()");
  Exec(h, "INSERT INTO base VALUES (1, 'base'), (2, NULL)");
  Exec(h, "INSERT INTO a_derived (id, extra) VALUES (3, 30), (4, 40)");
  Exec(h, "INSERT INTO ab_both VALUES (5, 'both', 'tag')");
  Exec(h, "INSERT INTO other VALUES ('other')");
  Exec(h, "INSERT INTO no_columns DEFAULT VALUES");
  Exec(h, "INSERT INTO no_columns DEFAULT VALUES");
  // Constraints that rows already in place break.
  Exec(h, "ALTER DOMAIN pos ADD CONSTRAINT not_seven CHECK (VALUE <> 7) NOT VALID");
  Exec(h, "ALTER TABLE base ADD CONSTRAINT short_note CHECK (length(note) < 4) NOT VALID");
}

// The rows of the partition tree, each with the table that holds it.
constexpr char kMeasureRows[] = "SELECT tableoid::regclass::text, * FROM parts.measure ORDER BY id";

TEST_F(DumpRoundTripTest, PostgreSQLPartitionsTypesAndExclusionConstraintsRestore) {
  const std::string src = Name("pg_parts_src"), dst = Name("pg_parts_dst");
  RecreateDatabase(DbKind::kPostgreSQL, src);
  auto src_h = Open(DbKind::kPostgreSQL, src);
  ASSERT_NO_FATAL_FAILURE(FillPartitionsAndTypes(*src_h));
  // The fill's SET search_path stays behind on the old pool's connection, so the source is read
  // through a new one.
  src_h = Open(DbKind::kPostgreSQL, src);  // a fresh pool, out of the fill's search path

  std::string file = Path("parts.sql");
  ASSERT_NO_FATAL_FAILURE(ExportPostgreSQLData(*server_, src, "parts", "database", "parts", file));
  std::string text = testing_support::ReadFile(file);
  // Rows are written once, through the tables that hold them.
  EXPECT_EQ(text.find("INSERT INTO \"measure\""), std::string::npos);
  EXPECT_EQ(text.find("INSERT INTO \"measure_2024\""), std::string::npos);
  // Parents must be created before their partitions although the partitions' names sort first.
  EXPECT_LT(text.find("CREATE TABLE \"measure\""), text.find("CREATE TABLE \"a_measure_2023\""));
  EXPECT_LT(text.find("CREATE TABLE \"measure_2024\""), text.find("CREATE TABLE \"b_2024_h0\""));
  EXPECT_LT(text.find("EXECUTE 'CREATE TYPE \"mood\""),
            text.find("EXECUTE 'CREATE DOMAIN \"feeling\""));

  // Captures src_h by reference, so it always compares against the current source handle.
  auto expect_same = [&](db::Handle& dst_h) {
    ExpectSameRows(*src_h, dst_h, kMeasureRows);
    ExpectSameRows(*src_h, dst_h, "SELECT * FROM parts.kind ORDER BY id");
    for (const std::string& sql : PostgreSQLDefinitions("parts")) {
      ExpectSameRows(*src_h, dst_h, sql);
    }
  };
  // One way to load a dump into dst. An ASSERT inside run returns only from the lambda, hence the
  // ASSERT_NO_FATAL_FAILURE around each call.
  struct Load {
    const char* name;
    std::function<void(const std::string&)> run;
  };
  const Load loads[] = {
      {"import",
       [&](const std::string& f) {
         Answer a = CurlImport(*server_, "postgresql", PgDSN(dst), "", "parts", f);
         ASSERT_EQ(a.status, 200) << a.body.dump();
       }},
      {"psql", [&](const std::string& f) { ASSERT_EQ(PsqlLoad(dst, "parts", f), 0); }},
  };
  for (const Load& load : loads) {
    SCOPED_TRACE(load.name);
    // Each load starts from an empty dst that holds only the parts schema.
    RecreateDatabase(DbKind::kPostgreSQL, dst);
    auto dst_h = Open(DbKind::kPostgreSQL, dst);
    Exec(*dst_h, "CREATE SCHEMA parts");
    ASSERT_NO_FATAL_FAILURE(load.run(file));
    expect_same(*dst_h);
    ExpectSameRows(*src_h, *dst_h, "SELECT * FROM parts.booking ORDER BY id");
    ExpectSameRows(*src_h, *dst_h,
                   "SELECT tableoid::regclass::text, * FROM parts.base ORDER BY id");
    ExpectSameRows(*src_h, *dst_h,
                   "SELECT tableoid::regclass::text, * FROM parts.other ORDER BY 1");
    ExpectSameRows(*src_h, *dst_h, "SELECT count(*) FROM parts.no_columns");
    // The restored constraints hold: the exclusion, the domain's check, the partition bounds.
    EXPECT_FALSE(
        dst_h->Exec("INSERT INTO parts.booking VALUES (3, '[2024-01-01 10:30, 2024-01-01 10:45)')")
            .ok());
    // 'sad' breaks the feeling domain's not_sad check.
    EXPECT_FALSE(
        dst_h->Exec("INSERT INTO parts.measure (at, f) VALUES ('2023-01-01', 'sad')").ok());
    // 2024-06-01 lies outside the partition's 2023 bounds.
    EXPECT_FALSE(dst_h->Exec("INSERT INTO parts.a_measure_2023 (at) VALUES ('2024-06-01')").ok());
  }

  // A table on its own. A partition alone restores as a table of its own with its rows, into a
  // database that holds only the table it refers to; then its partitioned table's dump, which
  // brings every partition along, restores beside the types that are now there and puts the
  // partition back under it. The source loses the tables these dumps leave out, and the domain
  // constraint that its rows break (the second restore finds it in place and would refuse them).
  Exec(*src_h, "DROP TABLE parts.booking, parts.base, parts.other, parts.no_columns CASCADE");
  Exec(*src_h, "ALTER DOMAIN parts.pos DROP CONSTRAINT not_seven");
  std::string part_file = Path("part.sql"), parent_file = Path("parent.sql");
  ASSERT_NO_FATAL_FAILURE(
      ExportPostgreSQLData(*server_, src, "parts", "table", "a_measure_2023", part_file));
  ASSERT_NO_FATAL_FAILURE(
      ExportPostgreSQLData(*server_, src, "parts", "table", "measure", parent_file));
  for (const Load& load : loads) {
    SCOPED_TRACE(load.name);
    RecreateDatabase(DbKind::kPostgreSQL, dst);
    auto dst_h = Open(DbKind::kPostgreSQL, dst);
    Exec(*dst_h, "CREATE SCHEMA parts");
    // The partition's rows refer to kind ids 1 and 2 through the foreign key, so kind must be
    // there before it loads.
    Exec(*dst_h, "CREATE TABLE parts.kind (id int PRIMARY KEY, name text)");
    Exec(*dst_h, "INSERT INTO parts.kind VALUES (1, 'one'), (2, 'two')");
    ASSERT_NO_FATAL_FAILURE(load.run(part_file));
    ExpectSameRows(*src_h, *dst_h, "SELECT * FROM parts.a_measure_2023 ORDER BY id");
    auto kind = Rows(*dst_h, "SELECT relkind::text FROM pg_class WHERE relname = 'a_measure_2023'");
    ASSERT_EQ(kind.size(), 1u);
    // DebugString prints text quoted; 'r' marks a plain table rather than a partition.
    EXPECT_EQ(db::DebugString(kind[0][0]), "'r'");

    // Loaded over the partition now in place, the parent's dump must put every partition back
    // under measure.
    ASSERT_NO_FATAL_FAILURE(load.run(parent_file));
    ExpectSameRows(*src_h, *dst_h, kMeasureRows);
    expect_same(*dst_h);
  }

  src_h.reset();
  DropDatabase(DbKind::kPostgreSQL, src);
  DropDatabase(DbKind::kPostgreSQL, dst);
}

TEST_F(DumpRoundTripTest, ExportAnswersFailures) {
  const std::string db = Name("my_fail");
  RecreateDatabase(DbKind::kMySQL, db);
  std::string sqlite_path = Path("x.db");
  // One expected answer of /api/export: an empty error with status 500 means the body must be
  // empty, otherwise the body's error must start with it.
  struct Case {
    const char* name;
    json body;
    int status;
    std::string error;  // "" with status 500: an empty body
  };
  const Case cases[] = {
      {"no exportType", {{"nodeType", "database"}, {"nodeName", db}}, 500, ""},
      {"nodeName not a string",
       {{"exportType", "ddl"}, {"nodeType", "table"}, {"nodeName", 5}},
       500,
       ""},
      {"bad dsn",
       {{"exportType", "ddl"},
        {"nodeType", "database"},
        {"nodeName", db},
        {"dbType", "mysql"},
        {"dsn", "%%%"}},
       500,
       "DSN解码失败: "},
      {"sqlite connection",
       {{"exportType", "ddl"},
        {"nodeType", "database"},
        {"nodeName", "main"},
        {"dbType", "sqlite3"},
        {"dsn", common::Base64Encode(sqlite_path)}},
       400,
       "不支持的数据库类型"},
      {"missing table",
       {{"exportType", "data"},
        {"nodeType", "table"},
        {"nodeName", "nosuch"},
        {"database", db},
        {"dbType", "mysql"},
        {"dsn", common::Base64Encode(MySQLDSN(""))}},
       500,
       "处理表 nosuch 时出错: Error 1146"},
      // pg_class is a table of the server's own schema, not of the current one.
      {"table outside the current schema",
       {{"exportType", "ddl"},
        {"nodeType", "table"},
        {"nodeName", "pg_class"},
        {"database", "postgres"},
        {"dbType", "postgresql"},
        {"dsn", common::Base64Encode(PgDSN("postgres"))}},
       500,
       "sql: no rows in result set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Posted through the server's own client, not curl, so the raw status and body come back for
    // each case.
    auto r = server_->Post("/api/export", c.body.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.error.empty()) {
      EXPECT_EQ(r->body, "");
    } else {
      json body = json::parse(r->body, nullptr, false);
      ASSERT_TRUE(body.is_object()) << r->body;
      // rfind at position 0 checks only the error's prefix, since the rest carries the server's
      // details.
      EXPECT_EQ(body["error"].get<std::string>().rfind(c.error, 0), 0u) << r->body;
    }
  }
  DropDatabase(DbKind::kMySQL, db);
}

TEST_F(DumpRoundTripTest, ImportAnswersFailuresAndRollsBack) {
  const std::string db = Name("pg_fail");
  RecreateDatabase(DbKind::kPostgreSQL, db);
  auto h = Open(DbKind::kPostgreSQL, db);
  std::string good = Path("good.sql");
  // good creates first_one and succeeds; bad creates first_one and then fails on its second
  // statement, so only a rollback keeps first_one out of the database.
  std::ofstream(good) << "CREATE TABLE first_one (id int);\nSELECT 1;\n";
  std::string bad = Path("bad.sql");
  std::ofstream(bad) << "CREATE TABLE first_one (id int);\nINSERT INTO no_such_table VALUES (1);\n";
  std::string bad_my = Path("bad_my.sql");
  std::ofstream(bad_my) << "SELECT 1;\nSELEKT 2;\n";
  // One expected answer of /api/import; empty fields are left out of the form by CurlImport.
  struct Case {
    const char* name;
    const char* db_type;
    std::string dsn, database, schema, file;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"no dbType", "", PgDSN(db), "", "", good, 400, "缺少必要的连接参数"},
      {"no dsn", "postgresql", "", "", "", good, 400, "缺少必要的连接参数"},
      {"no file", "postgresql", PgDSN(db), "", "", "", 400, "文件上传失败: "},
      {"sqlite", "sqlite3", Path("x.db"), "", "", good, 400, "不支持的数据库类型"},
      {"missing schema", "postgresql", PgDSN(db), "", "no\"such", good, 500,
       "SQL执行失败: "},  // search_path to a missing schema: the CREATE has nowhere to go
      {"missing database", "mysql", MySQLDSN(""), "no`such", "", good, 500, "切换数据库失败: "},
      {"second statement fails", "postgresql", PgDSN(db), "", "", bad, 500,
       "SQL执行失败: ERROR: relation \"no_such_table\" does not exist"},
      {"mysql syntax error", "mysql", MySQLDSN(""), Name("my_fail"), "", bad_my, 500,
       "SQL执行失败: Error 1064"},
  };
  // The MySQL database the syntax-error case imports into.
  RecreateDatabase(DbKind::kMySQL, Name("my_fail"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = CurlImport(*server_, c.db_type, c.dsn, c.database, c.schema, c.file);
    EXPECT_EQ(a.status, c.status) << a.body.dump();
    // Every failure answers with a JSON object holding error.
    ASSERT_TRUE(a.body.is_object()) << c.name;
    EXPECT_EQ(a.body["error"].get<std::string>().rfind(c.error, 0), 0u) << a.body.dump();
  }
  // The failed imports left nothing behind: the first statement was rolled back each time.
  auto left = Rows(*h, "SELECT count(*) FROM pg_tables WHERE tablename = 'first_one'");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(db::DebugString(left[0][0]), "0");
  // A bad dsn is refused before anything is saved.
  std::string cmd = "curl -s -F dbType=mysql -F dsn=%%% -F file=@" + ShellQuote(good) +
                    " http://127.0.0.1:" + std::to_string(server_->port()) + "/api/import";
  std::string out = Path("bad_dsn.out");
  // Zero here only means curl ran; the answer itself is checked from the saved output.
  ASSERT_EQ(Shell(cmd + " > " + ShellQuote(out)), 0);
  EXPECT_EQ(testing_support::ReadFile(out).rfind("{\"error\":\"DSN解码失败: ", 0), 0u);
  h.reset();
  DropDatabase(DbKind::kPostgreSQL, db);
  DropDatabase(DbKind::kMySQL, Name("my_fail"));
}

}  // namespace
}  // namespace dump_test
