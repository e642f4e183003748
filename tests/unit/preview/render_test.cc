// Identifier quoting, table references and the rendering of values as SQL literals.
#include "preview/render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "preview/dialect.h"
#include "preview/json_value.h"
#include "preview/patterns.h"

namespace preview {
namespace {

const Generator kMy{common::DbKind::kMySQL};
const Generator kPg{common::DbKind::kPostgreSQL};

// Parses one JSON value; Next yields a status holding true when a value was read. A failed read is
// reported but v is still returned, so the calling case then also fails on its comparison.
JsonValue Read(const std::string& json) {
  JsonReader reader(json);
  JsonValue v;
  auto got = reader.Next(&v);
  EXPECT_TRUE(got.ok() && *got) << json;
  return v;
}

// NewGenerator trims and ignores case but accepts only mysql and postgresql. The failure message
// repeats the input untrimmed, blanks included, and Postgres is not taken as a name for
// PostgreSQL.
TEST(NewGenerator, AcceptsTwoKindsInAnyCase) {
  struct Case {
    const char* in;
    const char* want;  // the kind's request name, or the failure message
  };
  const Case cases[] = {
      {"mysql", "mysql"},
      {" MySQL \n", "mysql"},
      {"PostgreSQL", "postgresql"},
      {"sqlite3", "不支持的数据库类型: sqlite3"},
      {" Postgres ", "不支持的数据库类型:  Postgres "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto g = NewGenerator(c.in);
    EXPECT_EQ(g.ok() ? std::string(common::Traits(g->kind).request_name) : g.status().message(),
              c.want);
  }
}

// Only the dialect's own quote character is doubled inside the name: backticks for MySQL, double
// quotes for PostgreSQL. The other quote, dots and blanks pass through, so the dotted name with
// blanks stays one identifier.
TEST(QuoteIdentifier, DoublesTheDialectsQuoteOnly) {
  EXPECT_EQ(QuoteIdentifier(kMy, "a`b\"c"), "`a``b\"c`");
  EXPECT_EQ(QuoteIdentifier(kPg, "a`b\"c"), "\"a`b\"\"c\"");
  EXPECT_EQ(QuoteIdentifier(kPg, " s.t "), "\" s.t \"");
  EXPECT_EQ(QuoteIdentifier(kMy, ""), "``");
}

// MySQL drops the schema; PostgreSQL quotes it before the table, using public when the schema is
// empty or only blanks, and keeps a non-blank schema with its blanks.
TEST(QualifiedTable, SchemaOnlyForPostgres) {
  EXPECT_EQ(QualifiedTable(kMy, "sales", "t"), "`t`");
  EXPECT_EQ(QualifiedTable(kPg, "sales", "t"), "\"sales\".\"t\"");
  EXPECT_EQ(QualifiedTable(kPg, "", "t"), "\"public\".\"t\"");
  EXPECT_EQ(QualifiedTable(kPg, " \t", "t"), "\"public\".\"t\"");
  EXPECT_EQ(QualifiedTable(kPg, " s ", "t"), "\" s \".\"t\"");
}

// The cases trace the order of rules. Null wins for any type. A BIT type, written as BIT or
// BIT(digits) after trimming, takes number text, true or false, or a bit string. Booleans accept
// trimmed true or false words and the exact numbers 0 or 1, written TRUE/FALSE in PostgreSQL and
// 1/0 in MySQL. Numeric types keep a numeric string exactly as written and reject booleans. An
// unlisted type such as MONEY leaves a number bare but quotes a string.
TEST(RenderValue, AppliesRulesInOrder) {
  struct Case {
    const char* name;
    const Generator& g;
    const char* json;
    const char* type;
    const char* want;  // the literal, or the failure message
  };
  const Case cases[] = {
      {"null for any type", kMy, "null", "INT", "NULL"},
      {"null for bit", kPg, "null", "BIT(1)", "NULL"},
      {"bit from number", kMy, "101", "bit(8)", "B'101'"},
      {"bit from true", kMy, "true", " Bit ", "B'1'"},
      {"bit from false", kPg, "false", "BIT", "B'0'"},
      {"bit from bad string", kMy, "\"102\"", "BIT(8)", "无效的位串: 102"},
      {"bit from empty string", kMy, "\"\"", "BIT", "无效的位串: "},
      {"bit with blank is not bit", kMy, "\"102\"", "bit (8)", "'102'"},
      {"bit varying is not bit", kPg, "\"1\"", "BIT VARYING", "'1'"},
      {"bool text with blank pg", kPg, "\"TRUE \"", "boolean", "TRUE"},
      {"bool text with blank mysql", kMy, "\"TRUE \"", "BOOL", "1"},
      {"bool number zero", kPg, "0", "BOOL", "FALSE"},
      {"bool number two", kMy, "2", "BOOLEAN", "无效的布尔值: 2"},
      {"bool number one point zero", kMy, "1.0", "BOOLEAN", "无效的布尔值: 1.0"},
      {"bool yes", kPg, "\"yes\"", "BOOL", "无效的布尔值: yes"},
      {"bool t", kPg, "\"t\"", "BOOL", "无效的布尔值: t"},
      {"bool list", kPg, "[true]", "BOOL", "无效的布尔值: [true]"},
      {"numeric string kept", kMy, "\"007\"", "INT", "007"},
      {"numeric forms", kMy, "\"-.5e+10\"", "double precision", "-.5e+10"},
      {"numeric trailing dot", kPg, "\"+5.\"", "NUMERIC(10,2)", "+5."},
      {"numeric long literal", kPg, "123456789012345678901234567890.000", "DECIMAL",
       "123456789012345678901234567890.000"},
      {"numeric bad suffix", kMy, "\"12abc\"", "INT", "无效的数值: 12abc"},
      {"numeric leading blank", kMy, "\" 1\"", "INT", "无效的数值:  1"},
      {"numeric trailing line feed", kMy, "\"1\\n\"", "INT", "无效的数值: 1\n"},
      {"numeric bare dot", kMy, "\".\"", "FLOAT", "无效的数值: ."},
      {"numeric boolean", kMy, "true", "tinyint(1)", "无效的数值: true"},
      {"numeric unsigned", kMy, "5", "int unsigned", "5"},
      {"text quotes number", kMy, "3", "TEXT", "'3'"},
      {"text quotes boolean", kPg, "true", "varchar(10)", "'true'"},
      {"text doubles apostrophe", kMy, "\"it's\"", "VARCHAR", "'it''s'"},
      {"mysql doubles backslash", kMy, "\"a\\\\b\\\\\"", "CHAR", "'a\\\\b\\\\'"},
      {"postgres keeps backslash", kPg, "\"a\\\\b\\\\\"", "CHAR", "'a\\b\\'"},
      {"text timestamp with tz", kPg, "\"now\"", "timestamp with time zone", "'now'"},
      {"jsonb object is its compact json", kPg, "{\"b\":1.50,\"a\":[null,\"x y\"]}", "JSONB",
       "'{\"a\":[null,\"x y\"],\"b\":1.50}'"},
      {"json list with quotes pg", kPg, "[\"it's\", \"q\\\"\\\\\", true, {}]", "json",
       "'[\"it''s\",\"q\\\"\\\\\",true,{}]'"},
      {"json list with quotes mysql", kMy, "[\"q\\\"\", \"\\n中\"]", "JSON",
       "'[\"q\\\\\"\",\"\\\\u000a中\"]'"},
      {"json string keeps the text rule", kMy, "\"{\\\"a\\\":1}\"", "JSON", "'{\"a\":1}'"},
      {"json number keeps the text rule", kPg, "5", "JSONB", "'5'"},
      {"text keeps the plain form of an object", kPg, "{\"a\":[1,2]}", "TEXT", "'map[a:[1 2]]'"},
      {"untyped number", kMy, "1.50", "", "1.50"},
      {"untyped exponent", kPg, "1E5", "", "1E5"},
      {"untyped string", kPg, "\"x\"", "", "'x'"},
      {"untyped true pg", kPg, "true", "", "TRUE"},
      {"untyped false mysql", kMy, "false", "", "0"},
      {"untyped list", kMy, "[1,\"a\"]", "", "'[1 a]'"},
      {"untyped empty object", kMy, "{}", "", "'map[]'"},
      {"unknown type number", kPg, "42", "MONEY", "42"},
      {"character is not a listed name", kPg, "\"1\"", "CHARACTER", "'1'"},
      {"int4 is not a listed name", kPg, "\"x\"", "INT4", "'x'"},
      {"year string", kMy, "\"2024\"", "YEAR", "'2024'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = RenderValue(c.g, Read(c.json), c.type);
    EXPECT_EQ(got.ok() ? *got : got.status().message(), c.want);
  }
}

// The type text is trimmed, cut to its first blank-separated word, cut again at the first
// parenthesis and uppercased, so (10) leaves nothing.
TEST(NormalizedTypeName, TakesFirstWordBeforeParenthesis) {
  EXPECT_EQ(NormalizedTypeName(" double precision "), "DOUBLE");
  EXPECT_EQ(NormalizedTypeName("decimal(10,2) unsigned"), "DECIMAL");
  EXPECT_EQ(NormalizedTypeName("(10)"), "");
  EXPECT_EQ(NormalizedTypeName("   "), "");
}

// PlainText writes null as <nil>, lists as space-separated items in brackets, and objects as
// map[...] with keys in sorted order and strings unquoted.
TEST(PlainText, MatchesValueKinds) {
  EXPECT_EQ(PlainText(Read("null")), "<nil>");
  EXPECT_EQ(PlainText(Read("[[], {}, [1, [2]], false]")), "[[] map[] [1 [2]] false]");
  EXPECT_EQ(PlainText(Read(R"({"z":{"y":1},"a":"s p"})")), "map[a:s p z:map[y:1]]");
}

// Patterns run over request text: long inputs must stay cheap and give the same answers as
// short ones.
TEST(Patterns, LongInputsStayLinear) {
  const size_t n = 200000;
  std::string digits(n, '7');
  std::string bits(n, '1');
  // Each appended piece holds a doubled apostrophe inside its value and blanks around the comma,
  // so the long list exercises both.
  std::string enum_list;
  while (enum_list.size() < n) enum_list += "'v''x' , ";
  enum_list += "'end'";
  std::string letters(n, 'a');
  std::string blanks_then_paren = "a" + std::string(n, ' ') + "(1)";

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(IsNumericLiteral(digits));
  EXPECT_FALSE(IsNumericLiteral(digits + "x"));
  EXPECT_TRUE(IsBitString(bits));
  EXPECT_FALSE(IsBitString(bits + "2"));
  EXPECT_TRUE(IsParameterList(digits + " , " + digits));
  // A parameter list holds at most two numbers, so three fail.
  EXPECT_FALSE(IsParameterList(digits + "," + digits + "," + digits));
  EXPECT_TRUE(IsEnumValueList(enum_list));
  EXPECT_FALSE(IsEnumValueList(enum_list + ",x"));
  // One opening apostrophe is followed by 200,000 more. These pair up as 100,000 doubled
  // apostrophes inside the value, so the value never closes and the list fails.
  EXPECT_FALSE(IsEnumValueList("'" + std::string(n, '\'')));
  EXPECT_TRUE(IsCharsetName(letters));
  EXPECT_FALSE(IsCharsetName(letters + "-"));
  std::string_view name, params;
  // Blanks between the name and the parenthesis are allowed, as in the varchar ( 20 ) parse case.
  EXPECT_TRUE(SplitTypeAndParams(blanks_then_paren, &name, &params));
  EXPECT_FALSE(SplitTypeAndParams(letters + std::string(n, '\t') + "x(1)", &name, &params));
  // A line break before the closing parenthesis rules out the split, as in the int(\n4) parse
  // case.
  EXPECT_FALSE(SplitTypeAndParams("a(" + std::string(n, '(') + ")\n)", &name, &params));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The two-second bound covers all the calls above together.
  EXPECT_LT(elapsed, std::chrono::seconds(2));
}

// The cases pin down each grammar. A numeric literal has an optional sign, digits with an optional
// dot on either side, and an exponent that needs digits. A bit type allows only digits in its
// parentheses and nothing after. A parameter list has no leading blank. An enum list needs commas
// between quoted values and lets a doubled apostrophe or a line break sit inside one. A charset
// name is non-empty and holds no blank or dash.
TEST(Patterns, MatchTheirGrammars) {
  struct Case {
    // Every pattern shares the signature bool(std::string_view), so one table drives them all.
    bool (*match)(std::string_view);
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {IsNumericLiteral, "1", true},
      {IsNumericLiteral, "-1.", true},
      {IsNumericLiteral, ".5E-3", true},
      {IsNumericLiteral, "1e", false},
      {IsNumericLiteral, "+", false},
      {IsNumericLiteral, "", false},
      {IsNumericLiteral, "1_000", false},
      {IsNumericLiteral, "0x1F", false},
      {IsBitType, "BIT", true},
      {IsBitType, "BIT(16)", true},
      {IsBitType, "BIT()", false},
      {IsBitType, "BIT(8", false},
      {IsBitType, "BITS", false},
      {IsBitType, "BIT(8)X", false},
      {IsParameterList, "10", true},
      {IsParameterList, "10,2", true},
      {IsParameterList, "10 \t, 2", true},
      {IsParameterList, "10,", false},
      {IsParameterList, "1.5", false},
      {IsParameterList, " 10", false},
      {IsEnumValueList, "''", true},
      {IsEnumValueList, "'a','b'", true},
      {IsEnumValueList, "'a''b'", true},
      {IsEnumValueList, "'a' 'b'", false},
      {IsEnumValueList, "'a',", false},
      {IsEnumValueList, "'a\nb'", true},
      {IsEnumValueList, "'a''", false},
      {IsEnumValueList, "'a'''", true},
      {IsEnumValueList, "a", false},
      {IsCharsetName, "utf8mb4_0900_ai_ci", true},
      {IsCharsetName, "", false},
      {IsCharsetName, "utf8 ", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.match(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace preview
