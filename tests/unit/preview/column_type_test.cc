// Parsing and checking of designer column types, and the SQL type of a column.
#include "preview/column_type.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "preview/table_create.h"

namespace preview {
namespace {

// Namespace-scope generators, one per dialect; the case tables below hold them by reference, so
// they must outlive every case array.
const Generator kMy{common::DbKind::kMySQL};
const Generator kPg{common::DbKind::kPostgreSQL};

// The cases show how the parse works. The text is trimmed and uppercased, and runs of blanks or
// tabs shrink to one space. A trailing parenthesised list becomes params only if it closes the
// text, is non-empty, holds no line break and follows a name that does not start with a digit.
// Otherwise the parenthesis stays in the name, as in TIMESTAMP(6) WITH TIME ZONE.
TEST(ParseColumnType, SplitsNameAndParameters) {
  struct Case {
    const char* text;
    const char* name;
    const char* params;
  };
  const Case cases[] = {
      {"decimal(10,2)", "DECIMAL", "10,2"},
      {"  varchar ( 20 ) ", "VARCHAR", "20"},
      {"int unsigned(11)", "INT UNSIGNED", "11"},
      {"double   precision", "DOUBLE PRECISION", ""},
      {"enum('a','b')", "ENUM", "'a','b'"},
      {"timestamp(6) with time zone", "TIMESTAMP(6) WITH TIME ZONE", ""},
      {"int\t(4)", "INT", "4"},
      {"int(\n4)", "INT( 4)", ""},  // a line break inside the parentheses: no parameter list
      {"9int(4)", "9INT(4)", ""},
      {"int()", "INT()", ""},
      {"   ", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ColumnType t = ParseColumnType(c.text);
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.params, c.params);
    // Parsing alone leaves modifiers empty in every case here; they are filled by the later split
    // into name and modifiers.
    EXPECT_TRUE(t.modifiers.empty());
  }
}

// Validate looks the words up in the dialect's table of type names. For MySQL a repeated UNSIGNED
// passes while SIGNED fails, and names of one dialect, such as YEAR or DOUBLE PRECISION, fail in
// the other.
TEST(ColumnType, ValidatesAgainstTheDialectsTable) {
  struct Case {
    const char* db;
    const char* text;
    bool ok;
    const char* rendered;  // after Validate
  };
  const Case cases[] = {
      {"mysql", "int unsigned", true, "INT UNSIGNED"},
      {"mysql", "int unsigned unsigned(3)", true, "INT UNSIGNED UNSIGNED(3)"},
      {"mysql", "int signed", false, ""},
      {"mysql", "year", true, "YEAR"},
      {"mysql", "character varying", false, ""},
      {"mysql", "double precision", false, ""},
      {"mysql", "bit", false, ""},
      {"mysql", "  ", false, ""},
      {"postgresql", "int unsigned", false, ""},
      {"postgresql", "character varying(20)", true, "CHARACTER VARYING(20)"},
      {"postgresql", "double precision", true, "DOUBLE PRECISION"},
      {"postgresql", "time without time zone", true, "TIME WITHOUT TIME ZONE"},
      {"postgresql", "timestamp with time zone", true, "TIMESTAMP WITH TIME ZONE"},
      {"postgresql", "year", false, ""},
      {"postgresql", "jsonb", true, "JSONB"},
      {"sqlite3", "bytea", true, "BYTEA"},  // any other kind uses the PostgreSQL table
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.db) + " " + c.text);
    ColumnType t = ParseColumnType(c.text);
    // ParseDbKind must succeed for every db string here, sqlite3 included, or the dereference
    // fails; NewGenerator, by contrast, refuses sqlite3.
    EXPECT_EQ(t.Validate(*common::ParseDbKind(c.db)).ok(), c.ok);
    // Failed cases carry an empty rendered text as a placeholder, so Render is compared only on
    // success.
    if (c.ok) EXPECT_EQ(t.Render(), c.rendered);
  }
}

// With PostgreSQL, DOUBLE PRECISION is the longest listed run of leading words, so it becomes the
// name and the two remaining words become modifiers.
TEST(ColumnType, SplitKeepsLongestKnownRun) {
  ColumnType t = ParseColumnType("double precision extra words");
  t.SplitNameAndModifiers(common::DbKind::kPostgreSQL);
  EXPECT_EQ(t.name, "DOUBLE PRECISION");
  EXPECT_EQ(t.modifiers, (std::vector<std::string>{"EXTRA", "WORDS"}));

  // No leading run is listed for FOO, so only the first word becomes the name.
  ColumnType unknown = ParseColumnType("foo bar baz");
  unknown.SplitNameAndModifiers(common::DbKind::kMySQL);
  EXPECT_EQ(unknown.name, "FOO");
  EXPECT_EQ(unknown.modifiers, (std::vector<std::string>{"BAR", "BAZ"}));
}

// A type of many words is checked in linear time (a quadratic check of 100,000 words would run
// past the test time-out).
TEST(ColumnType, ManyWordsStayCheap) {
  std::string words;
  for (int i = 0; i < 100000; ++i) words += "int ";
  ColumnType t = ParseColumnType(words);
  // Validate fails here, yet the name and modifiers checked next are already split, so the split
  // happens before the rejection.
  EXPECT_FALSE(t.Validate(common::DbKind::kMySQL).ok());
  EXPECT_EQ(t.name, "INT");
  // One name word plus 99,999 modifiers accounts for all 100,000 repetitions of int.
  EXPECT_EQ(t.modifiers.size(), 99999u);
}

// ColumnTypeSql merges the type text with the separate length field. Parameters written in the
// type win, so VARCHAR(20) ignores 100. The length is trimmed but keeps its inner blank, and ENUM
// and SET take a quoted value list instead. With auto-increment, MySQL keeps integer types other
// than MEDIUMINT, while PostgreSQL swaps INT, INTEGER, BIGINT and SMALLINT for their serial names
// and drops the length.
TEST(ColumnTypeSql, ParametersEnumsAndAutoIncrement) {
  struct Case {
    const Generator& g;
    const char* type;
    const char* length;
    bool auto_increment;
    const char* want;  // the type, or the failure message
  };
  const Case cases[] = {
      {kMy, "decimal", "10, 2", false, "DECIMAL(10, 2)"},
      {kMy, "varchar(20)", "100", false, "VARCHAR(20)"},
      {kMy, "varchar", " 100 ", false, "VARCHAR(100)"},
      {kMy, "decimal", "10.5", false, "字段长度格式不正确"},
      {kMy, "varchar", "abc", false, "字段长度格式不正确"},
      {kMy, "enum", "'a','b'", false, "ENUM('a','b')"},
      {kMy, "set", "'x'", true, "SET('x')"},  // auto-increment is not looked at for these
      {kMy, "enum", "", false, "枚举类型需要填写取值列表"},
      {kMy, "enum", "a,b", false, "字段长度格式不正确"},
      {kPg, "enum", "'a'", false, "不支持的数据类型: enum"},
      {kMy, "int", "11", true, "INT(11)"},
      {kMy, "bigint unsigned", "", true, "BIGINT UNSIGNED"},
      {kMy, "tinyint", "", true, "TINYINT"},
      {kMy, "mediumint", "", true, "自增字段必须是整数类型"},
      {kMy, "varchar", "10", true, "自增字段必须是整数类型"},
      {kMy, "int", "1.5", true, "字段长度格式不正确"},
      {kPg, "int", "", true, "SERIAL"},
      {kPg, "integer", "1.5", true, "SERIAL"},  // the serial names take no parameters
      {kPg, "bigint", "", true, "BIGSERIAL"},
      {kPg, "smallint", "", true, "SMALLSERIAL"},
      {kPg, "numeric", "", true, "自增字段必须是整数类型"},
      {kPg, "int", "", false, "INT"},
      {kPg, "serial", "", false, "不支持的数据类型: serial"},
      {kMy, "Float(7,3)", "", false, "FLOAT(7,3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(common::Traits(c.g.kind).request_name) + " " + c.type + " " +
                 c.length);
    auto got = ColumnTypeSql(c.g, c.type, c.length, c.auto_increment);
    EXPECT_EQ(got.ok() ? *got : got.status().message(), c.want);
  }
}

// Default keywords are matched case-insensitively after trimming and written in uppercase. Any
// other text follows the column type's value rules untrimmed, so the bare word now becomes quoted
// text and a blank-padded 5 fails as a number.
TEST(RenderDefault, KeywordsThenValues) {
  struct Case {
    const Generator& g;
    const char* def;
    const char* type;
    const char* want;
  };
  const Case cases[] = {
      {kMy, "current_timestamp", "datetime", "CURRENT_TIMESTAMP"},
      {kPg, " now() ", "timestamp", "NOW()"},
      {kPg, "Null", "text", "NULL"},
      {kMy, "current_date", "date", "CURRENT_DATE"},
      {kMy, "CURRENT_TIME", "time", "CURRENT_TIME"},
      {kMy, "now", "datetime", "'now'"},
      {kMy, " 5 ", "int", "无效的数值:  5 "},
      {kMy, "5", "int", "5"},
      {kMy, "", "varchar", "''"},
      {kPg, "true", "boolean", "TRUE"},
      {kMy, "false", "bool", "0"},
      {kMy, "abc", "int", "无效的数值: abc"},
      {kMy, "x", "", "'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.def);
    auto got = RenderDefault(c.g, c.def, c.type);
    EXPECT_EQ(got.ok() ? *got : got.status().message(), c.want);
  }
}

}  // namespace
}  // namespace preview
