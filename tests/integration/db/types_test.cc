// Each column type's cell kind, type name and metadata, per server kind. MySQL cells are read
// twice, through the text protocol and through a prepared statement, which must agree.
#include <gtest/gtest.h>

#include <limits>

#include "db/handle.h"
#include "server_env.h"
#include "testing.h"

namespace db {
namespace {

// One column per case. CheckTypes names each column c plus its position in the list, so later
// metadata queries pick cases by index: in the MySQL list c11 is DECIMAL(10,2) and c13 is
// DATETIME(3); in the PostgreSQL list c0 is SMALLINT, c5 is NUMERIC(10,2), c7 is TEXT and c8 is
// VARCHAR(5).
struct TypeCase {
  const char* column_type;  // as written in CREATE TABLE
  const char* literal;      // the value inserted, as SQL
  const char* type_name;    // the driver's name for it
  // Both the kind and the value are compared, so the Value constructor chosen here matters:
  // int64_t, uint64_t, double, bytes and string cells are told apart even when their contents
  // print alike.
  Value want;
};

// Creates one table with a column per case, inserts one row, and checks every cell.
void CheckTypes(Handle& h, const std::vector<TypeCase>& cases, const std::string& where,
                const Params& where_params) {
  // The id column is always 1 and is never selected; it exists only so the WHERE filter has a
  // parameter to bind. With two cases the three strings end up as "CREATE TABLE types_t (id INT
  // NOT NULL, c0 …, c1 …)", "INSERT INTO types_t VALUES (1, lit0, lit1)" and "SELECT c0, c1".
  std::string create = "CREATE TABLE types_t (id INT NOT NULL";
  std::string insert = "INSERT INTO types_t VALUES (1";
  std::string select = "SELECT ";
  for (size_t i = 0; i < cases.size(); ++i) {
    create += ", c" + std::to_string(i) + " " + cases[i].column_type;
    insert += std::string(", ") + cases[i].literal;
    // Only the first column goes without a leading comma.
    select += (i ? ", c" : "c") + std::to_string(i);
  }
  // The table is dropped first because each test calls CheckTypes twice on the same handle, and
  // the second call rebuilds it.
  ASSERT_TRUE(h.Exec("DROP TABLE IF EXISTS types_t").ok());
  auto created = h.Exec(create + ")");
  ASSERT_TRUE(created.ok()) << created.status().message();
  auto inserted = h.Exec(insert + ")");
  ASSERT_TRUE(inserted.ok()) << inserted.status().message();

  // With an empty where and no parameters the query is sent plain; with a placeholder and one
  // bound value it takes the parameterised path. The callers label these two runs with
  // SCOPED_TRACE.
  auto q = h.Query(select + " FROM types_t" + where, where_params);
  ASSERT_TRUE(q.ok()) << q.status().message();
  ASSERT_EQ(q->rows.size(), 1u);
  // Because id is left out of the SELECT, column i and cell i line up with cases[i].
  ASSERT_EQ(q->columns.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].column_type);
    EXPECT_EQ(q->columns[i].type, cases[i].type_name);
    const Value& got = q->rows[0][i];
    // The kind is checked on its own so that a kind mismatch is reported as such, even when the
    // contents look equal.
    EXPECT_EQ(got.kind(), cases[i].want.kind()) << DebugString(got);
    EXPECT_EQ(got, cases[i].want) << DebugString(got) << " vs " << DebugString(cases[i].want);
  }
}

// Many MySQL cells arrive as raw bytes rather than typed values, for example DECIMAL(10,2) given
// 12.5 comes back as the bytes "12.50".
TypeCase Bytes(const char* type, const char* literal, const char* name, std::string bytes) {
  return {type, literal, name, Value::Bytes(std::move(bytes))};
}

TEST(MySQLTypes, CellKindsAndTypeNames) {
  TL_REQUIRE_ENV(port, "TL_TEST_MYSQL_PORT");
  const std::string scratch = db_test::ScratchName("tl_db_types_");
  // The database part of the DSN is empty, so the admin handle is bound to no database. Its DSN
  // enables multiStatements, which lets the DROP and the CREATE go in one call.
  auto admin = *Open(common::DbKind::kMySQL, db_test::MySQLDSN(""), PoolSettings::Pooled());
  ASSERT_TRUE(
      admin->Exec("DROP DATABASE IF EXISTS " + scratch + "; CREATE DATABASE " + scratch).ok());
  auto h = *Open(common::DbKind::kMySQL, db_test::MySQLDSN(scratch), PoolSettings::Pooled());

  // Only BIGINT UNSIGNED's maximum needs uint64_t; every smaller unsigned value fits in int64_t.
  // LONGTEXT and JSON report TEXT, and LONGBLOB reports BLOB. BIT(8) given b'101' reads back as
  // the single byte 0x05.
  const std::vector<TypeCase> cases = {
      {"TINYINT", "-5", "TINYINT", Value(int64_t{-5})},
      {"TINYINT UNSIGNED", "250", "UNSIGNED TINYINT", Value(int64_t{250})},
      {"SMALLINT", "-300", "SMALLINT", Value(int64_t{-300})},
      {"MEDIUMINT UNSIGNED", "70000", "UNSIGNED MEDIUMINT", Value(int64_t{70000})},
      {"INT", "-2147483648", "INT", Value(int64_t{-2147483648LL})},
      {"INT UNSIGNED", "4294967295", "UNSIGNED INT", Value(int64_t{4294967295LL})},
      {"BIGINT", "-9223372036854775807", "BIGINT", Value(int64_t{-9223372036854775807LL})},
      {"BIGINT UNSIGNED", "18446744073709551615", "UNSIGNED BIGINT",
       Value(uint64_t{18446744073709551615ULL})},
      {"FLOAT", "1.1", "FLOAT", Value(1.1)},
      {"DOUBLE", "-2.5e-7", "DOUBLE", Value(-2.5e-7)},
      {"YEAR", "2024", "YEAR", Value(int64_t{2024})},
      Bytes("DECIMAL(10,2)", "12.5", "DECIMAL", "12.50"),
      Bytes("DATE", "'2024-01-02'", "DATE", "2024-01-02"),
      Bytes("DATETIME(3)", "'2024-01-02 03:04:05.123'", "DATETIME", "2024-01-02 03:04:05.123"),
      Bytes("TIMESTAMP", "'2024-01-02 03:04:05'", "TIMESTAMP", "2024-01-02 03:04:05"),
      Bytes("TIME", "'-12:30:00'", "TIME", "-12:30:00"),
      Bytes("CHAR(3)", "'abc'", "CHAR", "abc"),
      Bytes("VARCHAR(20)", "'héllo'", "VARCHAR", "héllo"),
      Bytes("TEXT", "'long text'", "TEXT", "long text"),
      Bytes("LONGTEXT", "'longer'", "TEXT", "longer"),
      Bytes("BLOB", "x'00ff'", "BLOB", std::string("\0\xff", 2)),
      Bytes("LONGBLOB", "x'01'", "BLOB", "\x01"),
      Bytes("BINARY(2)", "x'00ff'", "BINARY", std::string("\0\xff", 2)),
      Bytes("VARBINARY(4)", "x'0a0b'", "VARBINARY", "\x0a\x0b"),
      Bytes("BIT(8)", "b'101'", "BIT", "\x05"),
      Bytes("ENUM('a','b')", "'b'", "ENUM", "b"),
      Bytes("SET('x','y')", "'x,y'", "SET", "x,y"),
      Bytes("JSON", "'{\"a\": 1}'", "TEXT", "{\"a\": 1}"),
      {"VARCHAR(5) NULL", "NULL", "VARCHAR", Value()},
  };
  {
    SCOPED_TRACE("text protocol");
    CheckTypes(*h, cases, "", {});
  }
  {
    SCOPED_TRACE("prepared statement");
    CheckTypes(*h, cases, " WHERE id = ?", {1});
  }

  // GEOMETRY is a 25-byte WKB value with its SRID.
  auto geo = h->Query("SELECT ST_GeomFromText('POINT(1 2)')");
  ASSERT_TRUE(geo.ok()) << geo.status().message();
  EXPECT_EQ(geo->columns[0].type, "GEOMETRY");
  EXPECT_EQ(geo->rows[0][0].str().size(), 25u);

  // This reads the table left behind by the second CheckTypes call. id is NOT NULL, whereas the
  // DECIMAL column was declared without it and so is nullable.
  auto meta = h->Query("SELECT id, c11, c13 FROM types_t");
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->columns[0].nullable, false);
  EXPECT_EQ(meta->columns[1].nullable, true);
  EXPECT_EQ(meta->columns[1].precision, 10);  // DECIMAL(10,2)
  EXPECT_EQ(meta->columns[1].scale, 2);
  EXPECT_EQ(meta->columns[2].precision, 3);  // DATETIME(3)
  EXPECT_EQ(meta->columns[2].scale, 3);
  EXPECT_FALSE(meta->columns[0].length.has_value());

  // The database is dropped only when every ASSERT above has passed.
  ASSERT_TRUE(admin->Exec("DROP DATABASE " + scratch).ok());
}

TEST(MySQLTypes, MultiStatementsOnlyWhenTheDSNAsks) {
  TL_REQUIRE_ENV(port, "TL_TEST_MYSQL_PORT");
  auto single =
      *Open(common::DbKind::kMySQL, db_test::MySQLDSN("", /*multi=*/false), PoolSettings::Pooled());
  // Without multiStatements in the DSN, the server rejects two statements in one call as a syntax
  // error.
  auto r = single->Query("SELECT 1; SELECT 2");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 returns 0 only when the message starts with the given prefix.
  EXPECT_EQ(r.status().message().rfind("Error 1064 (42000): ", 0), 0u) << r.status().message();
  auto multi = *Open(common::DbKind::kMySQL, db_test::MySQLDSN(""), PoolSettings::Pooled());
  EXPECT_TRUE(multi->Query("SELECT 1; SELECT 2").ok());
}

TEST(PostgresTypes, CellKindsAndTypeNames) {
  TL_REQUIRE_ENV(port, "TL_TEST_PG_PORT");
  const std::string scratch = db_test::ScratchName("tl_db_types_");
  auto admin =
      *Open(common::DbKind::kPostgreSQL, db_test::PgDSN("postgres"), PoolSettings::Pooled());
  // WITH (FORCE) also ends any sessions still connected to a scratch database left over from an
  // earlier run.
  ASSERT_TRUE(admin->Exec("DROP DATABASE IF EXISTS " + scratch + " WITH (FORCE)").ok());
  ASSERT_TRUE(admin->Exec("CREATE DATABASE " + scratch).ok());
  // ALTER DATABASE … SET applies to sessions opened afterwards, so this must come before h is
  // opened for TIMESTAMPTZ to read back in UTC.
  ASSERT_TRUE(admin->Exec("ALTER DATABASE " + scratch + " SET TimeZone TO 'UTC'").ok());
  auto h = *Open(common::DbKind::kPostgreSQL, db_test::PgDSN(scratch), PoolSettings::Pooled());
  // The mood case below needs this type. DROP TABLE in CheckTypes leaves the type in place, so the
  // second call reuses it instead of creating it again.
  ASSERT_TRUE(h->Exec("CREATE TYPE mood AS ENUM ('sad', 'ok')").ok());

  const TimeValue ts{2024, 1, 2, 3, 4, 5, 500000000, 0};
  // 03:04:05 at +02:00 is 01:04:05 in UTC.
  const TimeValue tstz{2024, 1, 2, 1, 4, 5, 0, 0};  // given at +02:00, read back in UTC
  // CHAR(3) pads 'ab' to "ab ". The infinity TIMESTAMP, TIME, JSON, UUID, arrays and enums come
  // back as strings, while finite dates and timestamps become TimeValue.
  const std::vector<TypeCase> cases = {
      {"SMALLINT", "-5", "INT2", Value(int64_t{-5})},
      {"INTEGER", "2147483647", "INT4", Value(int64_t{2147483647})},
      {"BIGINT", "-9223372036854775807", "INT8", Value(int64_t{-9223372036854775807LL})},
      {"REAL", "1.5", "FLOAT4", Value(1.5)},
      {"DOUBLE PRECISION", "'-Infinity'", "FLOAT8",
       Value(-std::numeric_limits<double>::infinity())},
      {"NUMERIC(10,2)", "12.5", "NUMERIC", Value("12.50")},
      {"BOOLEAN", "true", "BOOL", Value(true)},
      {"TEXT", "'héllo'", "TEXT", Value("héllo")},
      {"VARCHAR(5)", "'ab'", "VARCHAR", Value("ab")},
      {"CHAR(3)", "'ab'", "BPCHAR", Value("ab ")},
      {"BYTEA", "'\\x00ff'", "BYTEA", Value::Bytes(std::string("\0\xff", 2))},
      {"DATE", "'2024-01-02'", "DATE", Value(TimeValue{2024, 1, 2, 0, 0, 0, 0, 0})},
      {"TIMESTAMP", "'2024-01-02 03:04:05.5'", "TIMESTAMP", Value(ts)},
      {"TIMESTAMPTZ", "'2024-01-02 03:04:05+02'", "TIMESTAMPTZ", Value(tstz)},
      {"TIMESTAMP", "'infinity'", "TIMESTAMP", Value("infinity")},
      {"TIME", "'12:30:00'", "TIME", Value("12:30:00")},
      {"JSON", "'{\"a\": 1}'", "JSON", Value("{\"a\": 1}")},
      {"JSONB", "'{\"a\": 1}'", "JSONB", Value("{\"a\": 1}")},
      {"UUID", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'", "UUID",
       Value("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
      {"INTEGER[]", "'{1,2}'", "_INT4", Value("{1,2}")},
      {"mood", "'ok'", "MOOD", Value("ok")},
      {"TEXT", "NULL", "TEXT", Value()},
  };
  {
    SCOPED_TRACE("simple protocol");
    CheckTypes(*h, cases, "", {});
  }
  {
    SCOPED_TRACE("extended protocol");
    CheckTypes(*h, cases, " WHERE id = $1", {1});
  }

  // A TEXT column reports the largest int64_t as its length. SMALLINT reports neither a length nor
  // whether it is nullable.
  auto meta = h->Query("SELECT c5, c8, c7, c0 FROM types_t");
  ASSERT_TRUE(meta.ok());
  EXPECT_EQ(meta->columns[0].precision, 10);  // NUMERIC(10,2)
  EXPECT_EQ(meta->columns[0].scale, 2);
  EXPECT_EQ(meta->columns[1].length, 5);                                    // VARCHAR(5)
  EXPECT_EQ(meta->columns[2].length, std::numeric_limits<int64_t>::max());  // TEXT
  EXPECT_FALSE(meta->columns[3].length.has_value());
  EXPECT_FALSE(meta->columns[3].nullable.has_value());

  // h is closed before its database is dropped; FORCE ends any sessions still open.
  h->Close();
  ASSERT_TRUE(admin->Exec("DROP DATABASE " + scratch + " WITH (FORCE)").ok());
}

}  // namespace
}  // namespace db
