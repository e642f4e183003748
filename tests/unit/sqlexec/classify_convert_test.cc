/*
 * Tests the SQL execution helpers. Statements are classified by their leading keyword, and a batch
 * is accepted only as one query or as statements of one kind. A query gets LIMIT and OFFSET for a
 * page. Database values become JSON by value kind and column type, and values become CSV cells.
 * Each test is table-driven and compares one call's result per case.
 */
#include <gtest/gtest.h>

#include <string>

#include "sqlexec/classify.h"
#include "sqlexec/convert.h"
#include "sqlexec/csv.h"

namespace sqlexec {
namespace {

using nlohmann::json;

// Classification looks at the leading keyword after blanks and line breaks, ignoring case, and
// matches it as a prefix: SHOWX counts as a query while SEL and EXPLAIN fall to other.
TEST(Classify, StatementTypesByPrefix) {
  const std::pair<const char*, SQLStatementType> cases[] = {
      {"SELECT 1", SQLStatementType::kQuery},
      {"  \n select 1", SQLStatementType::kQuery},
      {"show tables", SQLStatementType::kQuery},
      {"SHOWX", SQLStatementType::kQuery},
      {"With x AS (SELECT 1) SELECT * FROM x", SQLStatementType::kQuery},
      {"insert into t values (1)", SQLStatementType::kDML},
      {"UPDATE t SET a=1", SQLStatementType::kDML},
      {"delete from t", SQLStatementType::kDML},
      {"EXPLAIN SELECT 1", SQLStatementType::kOther},
      {"CREATE TABLE a (x int)", SQLStatementType::kOther},
      {"SEL", SQLStatementType::kOther},
      {"", SQLStatementType::kOther},
  };
  for (const auto& [sql, want] : cases) EXPECT_EQ(GetSQLStatementType(sql), want) << sql;
  EXPECT_TRUE(IsShowQuery(" show databases"));
  EXPECT_FALSE(IsShowQuery("SELECT 1"));
}

// Statements are split on semicolons outside quoted text, and empty pieces are dropped. A query
// must stand alone. In a batch, the first statement's kind is the expected one, and every later
// statement is checked against it.
TEST(Classify, ParseSQLStatementsAcceptsOneQueryOrOneKindOfBatch) {
  struct Case {
    const char* sql;
    const char* type;  // nullptr when it fails
    const char* error;
  };
  const Case cases[] = {
      {"SELECT 1", "query", nullptr},
      {"INSERT INTO t VALUES (1); UPDATE t SET a = 2", "dml", nullptr},
      {"CREATE TABLE a (x int); DROP TABLE b", "other", nullptr},
      {"SELECT 1; SELECT 2", nullptr, "query statements must be executed one at a time"},
      {"INSERT INTO t VALUES (1); SELECT 1", nullptr,
       "mixed statement types are not allowed; expected 'dml', got 'query'"},
      {"CREATE TABLE a (x int); INSERT INTO a VALUES (1)", nullptr,
       "mixed statement types are not allowed; expected 'other', got 'dml'"},
      {"", nullptr, "no valid SQL statements found"},
      {" ; ;", nullptr, "no valid SQL statements found"},
      {"SELECT ';'", "query", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto r = ParseSQLStatements(c.sql);
    if (c.type) {
      ASSERT_TRUE(r.ok()) << r.status().message();
      EXPECT_EQ(StatementTypeName(*r), c.type);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.status().message(), c.error);
    }
  }
}

TEST(Classify, PaginatedSQL) {
  // The offset is (page - 1) * size: page 3 of 50 rows starts at 100, page 1 at 0, and the form is
  // the same for all three dialects shown.
  EXPECT_EQ(GetPaginatedSQL("SELECT * FROM t", common::DbKind::kMySQL, 1, 3000),
            "SELECT * FROM t LIMIT 3000 OFFSET 0");
  EXPECT_EQ(GetPaginatedSQL("SELECT 1", common::DbKind::kPostgreSQL, 3, 50),
            "SELECT 1 LIMIT 50 OFFSET 100");
  EXPECT_EQ(GetPaginatedSQL("SELECT 1", common::DbKind::kSQLite, 2, 10),
            "SELECT 1 LIMIT 10 OFFSET 10");
}

TEST(Convert, CellsByKindAndColumnType) {
  struct Case {
    const char* name;
    db::Value value;
    const char* type;
    json want;
  };
  // 2024-01-02 03:04:05 with 500000000 nanoseconds and a 3600-second offset, rendered below as .5
  // and +01:00.
  db::TimeValue t{2024, 1, 2, 3, 4, 5, 500000000, 3600};
  // Non-byte values pass through whatever the column type; bytes are read by type. BIT becomes a
  // signed big-endian integer of the last eight bytes, so 01 00 gives 256 and seven 0xff bytes
  // then 0xfe give -2. Binary types become hex, blobs and geometry a size placeholder, and JSON
  // and text types stay as they are. An unlisted type gives text when printable, else hex, so 1
  // then NUL gives 3100.
  const Case cases[] = {
      {"null", db::Value(), "VARCHAR", nullptr},
      {"integer unchanged", db::Value(42), "BIT", 42},
      {"unsigned", db::Value(uint64_t{18446744073709551615ull}), "UNSIGNED BIGINT",
       json(18446744073709551615ull)},
      {"float", db::Value(1.5), "DOUBLE", 1.5},
      {"bool", db::Value(true), "BOOL", true},
      {"text unchanged", db::Value("\x01"), "BYTEA", "\x01"},
      {"time", db::Value(t), "TIMESTAMPTZ", "2024-01-02T03:04:05.5+01:00"},
      {"bit", db::Value::Bytes("\x05"), "BIT", 5},
      {"bit empty", db::Value::Bytes(""), "bit", 0},
      {"bit two bytes", db::Value::Bytes(std::string("\x01\x00", 2)), "BIT", 256},
      {"bit negative", db::Value::Bytes("\xff\xff\xff\xff\xff\xff\xff\xfe"), "BIT", -2},
      {"bit of nine bytes keeps the last eight",
       db::Value::Bytes(std::string("\x7f\x00\x00\x00\x00\x00\x00\x00\x01", 9)), "BIT", 1},
      {"varbinary", db::Value::Bytes(std::string("\x00\xff", 2)), "VARBINARY", "00ff"},
      {"binary", db::Value::Bytes("AB"), "BINARY", "4142"},
      {"blob", db::Value::Bytes(std::string(1024, 'x')), "LONGBLOB", "<BLOB: 1024 bytes>"},
      {"json", db::Value::Bytes("{\"a\":1}"), "JSON", "{\"a\":1}"},
      {"geometry", db::Value::Bytes(std::string(25, '\0')), "GEOMETRY", "<GEOMETRY: 25 bytes>"},
      {"point", db::Value::Bytes(std::string(25, '\0')), "POINT", "<GEOMETRY: 25 bytes>"},
      {"text type with control bytes", db::Value::Bytes(std::string("a\0b", 3)), "VARCHAR",
       std::string("a\0b", 3)},
      {"datetime", db::Value::Bytes("2024-01-02 03:04:05"), "DATETIME", "2024-01-02 03:04:05"},
      {"set", db::Value::Bytes("a,b"), "SET", "a,b"},
      {"unlisted printable", db::Value::Bytes("12.50"), "DECIMAL", "12.50"},
      {"unlisted with a zero byte", db::Value::Bytes(std::string("1\0", 2)), "DECIMAL", "3100"},
      {"unlisted empty", db::Value::Bytes(""), "DECIMAL", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConvertDatabaseValue(c.value, c.type), c.want);
  }
}

TEST(Convert, TextTypesAndPrintableBytes) {
  // Text-type matching is not exact: YEARCHAR and BPCHAR count as text, as do ENUM, SET and the
  // date and time names.
  for (const char* t : {"CHAR", "VARCHAR", "MEDIUMTEXT", "ENUM", "SET", "TIME", "DATE", "TIMESTAMP",
                        "YEARCHAR", "BPCHAR"}) {
    EXPECT_TRUE(IsTextType(t)) << t;
  }
  for (const char* t : {"DECIMAL", "BLOB", "INT", "JSON", ""}) EXPECT_FALSE(IsTextType(t)) << t;

  EXPECT_TRUE(IsPrintableString(""));
  // Among control bytes only tab, CR and LF pass; of the high bytes, 0xA1, 0xAC, 0xAE and 0xFF
  // pass while 0x80, 0xA0 and 0xAD fail.
  EXPECT_TRUE(IsPrintableString("a b~\t\r\n"));
  EXPECT_TRUE(IsPrintableString("\xa1\xac\xae\xff"));
  // The test is per byte: UTF-8 continuation bytes below 0xA1 are not printable.
  EXPECT_FALSE(IsPrintableString("名前"));
  EXPECT_TRUE(IsPrintableString("\xc3\xa9"));
  EXPECT_FALSE(IsPrintableString("\xad"));
  EXPECT_FALSE(IsPrintableString("\x7f"));
  EXPECT_FALSE(IsPrintableString("\x80"));
  EXPECT_FALSE(IsPrintableString("\xa0"));
  EXPECT_FALSE(IsPrintableString(std::string("\0", 1)));
  EXPECT_FALSE(IsPrintableString("\x1b"));
}

TEST(Csv, FieldsAndCells) {
  struct Case {
    const char* name;
    db::Value value;
    std::string want;
  };
  // The cases quote a cell holding a comma, a double quote or a line feed, with inner quotes
  // doubled, while a lone CR stays bare and null prints NULL. Floats switch to an exponent with
  // two digits at 1e+06 and 1.5e-05 but not at 123456. A time prints with +0000 UTC and a fraction
  // cut of trailing zeros.
  const Case cases[] = {
      {"null", db::Value(), "NULL"},
      {"empty text", db::Value(""), ""},
      {"plain text", db::Value("abc"), "abc"},
      {"comma and quote", db::Value("a,\"b"), "\"a,\"\"b\""},
      {"quote alone", db::Value("say \"hi\""), "\"say \"\"hi\"\"\""},
      {"line feed", db::Value("a\nb"), "\"a\nb\""},
      {"carriage return alone", db::Value("a\rb"), "a\rb"},
      {"bytes as they are", db::Value::Bytes(std::string("\x00\xff,", 3)),
       std::string("\"\x00\xff,\"", 5)},
      {"integer", db::Value(-12), "-12"},
      {"unsigned", db::Value(uint64_t{18446744073709551615ull}), "18446744073709551615"},
      {"float plain", db::Value(0.0001), "0.0001"},
      {"float plain large", db::Value(123456.0), "123456"},
      {"float exponent", db::Value(1e6), "1e+06"},
      {"float small exponent", db::Value(1.5e-5), "1.5e-05"},
      {"bool", db::Value(false), "false"},
      {"time", db::Value(db::TimeValue{2024, 1, 2, 3, 4, 5, 0, 0}),
       "2024-01-02 03:04:05 +0000 UTC"},
      {"time fraction", db::Value(db::TimeValue{2024, 1, 2, 3, 4, 5, 120000000, 0}),
       "2024-01-02 03:04:05.12 +0000 UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    // AppendCsvCell appends to out, which starts empty, so out holds just this cell.
    AppendCsvCell(out, c.value);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace sqlexec
