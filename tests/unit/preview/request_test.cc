// Request decoding: one JSON value, numbers kept as written, dbType checked before the
// record is read, and the reader's failures behind "请求格式不正确: ".
#include "preview/request.h"

#include <gtest/gtest.h>

#include <string>

namespace preview {
namespace {

// The answer message of a failed decoding, or "ok".
template <typename Record = RowInsertRequest>
std::string Decode(const std::string& body) {
  // Record defaults to RowInsertRequest; only the message matters here, so success collapses to
  // ok.
  auto got = DecodePreviewRequest<Record>(body);
  return got.ok() ? "ok" : got.status().message();
}

// Empty or blank bodies report EOF, while a body cut mid-object reports unexpected EOF; nesting
// 5,000 arrays deep exceeds the reader's depth limit.
TEST(DecodePreviewRequest, FailureMessages) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  };
  // The cases fix the order of checks. The body must hold exactly one JSON value, with only
  // spaces, tabs, CR and LF after it. A wrong JSON type for dbType or schema fails in the reader.
  // A null body or a missing or blank dbType then fails on dbType before a wrongly typed record
  // field such as table is reached. Keys match exactly, so Table is ignored like any unknown key.
  const Case cases[] = {
      {"two objects", R"({"dbType":"mysql"}{"dbType":"mysql"})",
       "请求格式不正确: 请求只能包含一个 JSON 对象"},
      {"object then number", "{\"dbType\":\"mysql\"}\n 5 ",
       "请求格式不正确: 请求只能包含一个 JSON 对象"},
      {"trailing blanks and line breaks", "{\"dbType\":\"mysql\",\"table\":\"t\"} \r\n\t\n ", "ok"},
      {"empty body", "", "请求格式不正确: EOF"},
      {"only blanks", " \n ", "请求格式不正确: EOF"},
      {"cut short", R"({"dbType":"mysql")", "请求格式不正确: unexpected EOF"},
      {"garbage after value", R"({"dbType":"mysql"} x)",
       "请求格式不正确: invalid character 'x' looking for beginning of value"},
      {"single quotes", "{'dbType':1}",
       "请求格式不正确: invalid character '\\'' looking for beginning of object key string"},
      {"trailing comma", R"({"dbType":"mysql",})",
       "请求格式不正确: invalid character '}' looking for beginning of object key string"},
      {"leading zero", R"({"a":01})",
       "请求格式不正确: invalid character '1' after object key:value pair"},
      {"control character in string", "{\"a\":\"x\ty\"}",
       "请求格式不正确: invalid character '\\t' in string literal"},
      {"bad escape", R"({"a":"\x"})",
       "请求格式不正确: invalid character 'x' in string escape code"},
      {"bad literal", R"({"a":tru})",
       "请求格式不正确: invalid character '}' in literal true (expecting 'e')"},
      {"not an object", "[1]",
       "请求格式不正确: cannot unmarshal array into the request of type object"},
      {"dbType not text", R"({"dbType":5})",
       "请求格式不正确: cannot unmarshal number into field dbType of type string"},
      {"schema not text", R"({"dbType":"mysql","schema":true})",
       "请求格式不正确: cannot unmarshal bool into field schema of type string"},
      {"null body reads as empty", "null", "dbType 参数不能为空"},
      {"missing dbType comes first", R"({"table":5,"values":[]})", "dbType 参数不能为空"},
      {"blank dbType", R"({"dbType":" \t"})", "dbType 参数不能为空"},
      {"sqlite refused", R"({"dbType":"sqlite3","table":"t"})", "不支持的数据库类型: sqlite3"},
      {"kind printed as received", R"({"dbType":" Oracle "})", "不支持的数据库类型:  Oracle "},
      {"record field of wrong kind", R"({"dbType":"mysql","table":5})",
       "请求格式不正确: cannot unmarshal number into field table of type string"},
      {"values not an object", R"({"dbType":"mysql","table":"t","values":[1]})",
       "请求格式不正确: cannot unmarshal array into field values of type map[string]interface {}"},
      {"column type not text", R"({"dbType":"mysql","columnTypes":{"a":1}})",
       "请求格式不正确: cannot unmarshal number into field columnTypes.a of type string"},
      {"unknown keys ignored", R"({"dbType":"mysql","extra":{"deep":[1,2]},"Table":5})", "ok"},
      {"nesting too deep",
       R"({"dbType":"mysql","values":{"a":)" + std::string(5000, '[') + std::string(5000, ']') +
           "}}",
       "请求格式不正确: exceeded max depth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.body), c.want);
  }
}

// Field paths of nested records join names with dots and leave out array positions, so the second
// column's bad primaryKey is reported as columns.primaryKey.
TEST(DecodePreviewRequest, NestedRecordsReportTheirPath) {
  EXPECT_EQ(Decode<CreateTableRequest>(
                R"({"dbType":"mysql","columns":[{"name":"a"},{"name":"b","primaryKey":"yes"}]})"),
            "请求格式不正确: cannot unmarshal string into field columns.primaryKey of type bool");
  EXPECT_EQ(Decode<AlterTableRequest>(
                R"({"dbType":"mysql","changes":[{"original":{"defaultValue":0}}]})"),
            "请求格式不正确: cannot unmarshal number into field changes.original.defaultValue "
            "of type string");
  EXPECT_EQ(Decode<IndexChangesRequest>(R"({"dbType":"mysql","current":[{"columns":"a"}]})"),
            "请求格式不正确: cannot unmarshal string into field current.columns of type array");
  // A wrong element in the where list is reported against where itself, with no index or key.
  EXPECT_EQ(Decode<RowDeleteRequest>(R"({"dbType":"mysql","where":[{"a":1},"x"]})"),
            "请求格式不正确: cannot unmarshal string into field where of type "
            "map[string]interface {}");
}

TEST(DecodePreviewRequest, BodySizeCap) {
  std::string head = R"({"dbType":"mysql","table":"t"})";
  // Pads the body with blanks to exactly kMaxPreviewBody bytes; trailing blanks are allowed, so
  // the cap alone decides the outcome.
  std::string at_cap = head + std::string(kMaxPreviewBody - head.size(), ' ');
  EXPECT_EQ(Decode(at_cap), "ok");
  // One byte over the cap fails even though the extra byte is a blank.
  EXPECT_EQ(Decode(at_cap + " "), "请求格式不正确: http: request body too large");
}

// dbType is trimmed and matched without case. Numbers keep their written text with kind number, so
// 1.50, 1E5, a 30-digit integer and -0.0e-00 survive unchanged.
TEST(DecodePreviewRequest, KeepsNumbersAndTextExactly) {
  auto got = DecodePreviewRequest<RowInsertRequest>(
      R"({"dbType":" MySQL ","schema":"s","table":"t","values":{)"
      R"("a":1.50,"b":1E5,"c":123456789012345678901234567890,"d":-0.0e-00,)"
      R"("e":"\u00e9\ud83d\ude00\ud800x\u0041\/","f":"caf)"
      "\xc3\xa9 \xff \xed\xa0\x80"
      R"(","g":null,"a":2}})");
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(got->generator.kind, common::DbKind::kMySQL);
  EXPECT_EQ(got->record.scope.schema, "s");
  const ValueMap& v = got->record.values;
  // Seven distinct keys, a to g; the repeated a keeps its first position in the map but takes the
  // later value.
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[0].first, "a");
  EXPECT_EQ(v[0].second.text, "2");  // a repeated key keeps its last value
  EXPECT_EQ(v[1].second.text, "1E5");
  EXPECT_EQ(v[2].second.text, "123456789012345678901234567890");
  EXPECT_EQ(v[3].second.text, "-0.0e-00");
  EXPECT_EQ(v[3].second.kind, JsonValue::Kind::kNumber);
  // A lone surrogate and bytes that are not UTF-8 become U+FFFD, one per escape or byte.
  EXPECT_EQ(v[4].second.text, "\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbdxA/");
  // The lone byte \xff gives one replacement and the three bytes \xed\xa0\x80 give three, while
  // the valid é passes unchanged.
  EXPECT_EQ(v[5].second.text, "caf\xc3\xa9 \xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_TRUE(v[6].second.is_null());
}

// Null reads as the empty value of its field. That means an empty string, a default change for a
// null array element, an absent optional for original and defaultValue, and false for unique. A
// null schema is accepted.
TEST(DecodePreviewRequest, NullsReadAsEmptyValues) {
  auto got = DecodePreviewRequest<AlterTableRequest>(
      R"({"dbType":"postgresql","schema":null,"table":"t","changes":[null,
          {"action":"alter","original":null,"column":{"name":"c","defaultValue":null,"unique":null}},
          {"original":{"defaultValue":"x"}}]})");
  ASSERT_TRUE(got.ok()) << got.status().message();
  const auto& changes = got->record.changes;
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].action, "");
  EXPECT_FALSE(changes[1].original.has_value());
  EXPECT_FALSE(changes[1].column.default_value.has_value());
  EXPECT_FALSE(changes[1].column.unique);
  ASSERT_TRUE(changes[2].original.has_value());
  EXPECT_EQ(changes[2].original->default_value, "x");
}

}  // namespace
}  // namespace preview
