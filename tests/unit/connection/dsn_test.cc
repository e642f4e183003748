/*
 * These tests cover the DSN helpers: flattening request JSON into a string map, building MySQL and
 * PostgreSQL DSNs from those fields, quoting and rewriting libpq conninfo values, swapping the
 * database in a MySQL DSN, and applying a request's database and schema. Several checks parse the
 * written MySQL DSN back with db::ParseMySQLDSN, so the writer's escaping must match what that
 * reader undoes.
 */
#include "connection/dsn.h"

#include <gtest/gtest.h>

#include "connection/request.h"
#include "db/mysql_dsn.h"
#include "db/pg_conninfo.h"

namespace connection {
namespace {

using nlohmann::json;

// Strings are kept, and integers are written in full, even uint64 max. Fractions are truncated
// toward zero (3306.9 gives 3306, -0.5 gives 0), and 1e20 is written without an exponent.
// Booleans, null, arrays and objects are dropped, and input that is not an object gives an empty
// map.
TEST(ConnectionDataToStrings, KeepsTextWritesNumbersDropsTheRest) {
  json req = json::parse(R"({
    "dbType": "mysql", "port": 3306, "big": 18446744073709551615, "neg": -7,
    "frac": 3306.9, "negfrac": -0.5, "huge": 1e20, "empty": "",
    "flag": true, "nothing": null, "list": [1], "obj": {"a": "b"}
  })");
  ConnectionMap want = {
      {"dbType", "mysql"}, {"port", "3306"}, {"big", "18446744073709551615"},   {"neg", "-7"},
      {"frac", "3306"},    {"negfrac", "0"}, {"huge", "100000000000000000000"}, {"empty", ""}};
  EXPECT_EQ(ConnectionDataToStrings(req), want);
  EXPECT_TRUE(ConnectionDataToStrings(json::array()).empty());
}

TEST(ConnectWithBaseData, BuildsTheFormOfEachKind) {
  const ConnectionMap base = {{"host", "db.local"},
                              {"port", "3306"},
                              {"username", "root"},
                              {"password", "s3cret"},
                              {"database", "shop"}};
  struct Case {
    const char* name;
    ConnectionMap extra;
    std::string dsn, kind;
  };
  // MySQL uses user:password@tcp(host:port)/db?options with the password unescaped, while
  // PostgreSQL uses key=value pairs with awkward values quoted. A dsn field wins for PostgreSQL,
  // but SQLite uses the database as its file path and ignores dsn. Any kind other than the exact
  // lowercase names leaves both dsn and kind empty.
  const Case cases[] = {
      {"mysql",
       {{"dbType", "mysql"}},
       "root:s3cret@tcp(db.local:3306)/shop?multiStatements=true&timeout=8s&readTimeout=60s&"
       "writeTimeout=60s",
       "mysql"},
      {"postgresql",
       {{"dbType", "postgresql"}},
       "host=db.local port=3306 user=root password=s3cret dbname=shop sslmode=disable "
       "connect_timeout=8",
       "postgresql"},
      {"postgresql quotes awkward values",
       {{"dbType", "postgresql"}, {"password", "a b'c\\d"}, {"database", ""}},
       "host=db.local port=3306 user=root password='a b\\'c\\\\d' dbname='' sslmode=disable "
       "connect_timeout=8",
       "postgresql"},
      {"mysql keeps any password as typed",
       {{"dbType", "mysql"}, {"password", "p@ss:/w rd"}},
       "root:p@ss:/w rd@tcp(db.local:3306)/shop?multiStatements=true&timeout=8s&"
       "readTimeout=60s&writeTimeout=60s",
       "mysql"},
      {"mysql escapes only what the reader unescapes in the database name",
       {{"dbType", "mysql"}, {"database", "audit sp%ace/x?y+z@é"}},
       "root:s3cret@tcp(db.local:3306)/audit sp%25ace%2Fx%3Fy+z@é?multiStatements=true&"
       "timeout=8s&readTimeout=60s&writeTimeout=60s",
       "mysql"},
      {"tunnel dsn wins",
       {{"dbType", "postgresql"}, {"dsn", "host=127.0.0.1 port=4000"}},
       "host=127.0.0.1 port=4000",
       "postgresql"},
      {"sqlite path", {{"dbType", "sqlite3"}, {"database", "/tmp/x.db"}}, "/tmp/x.db", "sqlite3"},
      {"sqlite ignores dsn", {{"dbType", "sqlite3"}, {"dsn", "zzz"}}, "shop", "sqlite3"},
      {"kind is case-sensitive", {{"dbType", "MySQL"}}, "", ""},
      {"missing kind", {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionMap m = base;
    // Per-case fields override the base map.
    for (const auto& [k, v] : c.extra) m[k] = v;
    DSNAndKind got = ConnectWithBaseData(m);
    EXPECT_EQ(got.dsn, c.dsn);
    // A missing kind is compared as the empty string.
    EXPECT_EQ(got.kind ? std::string(common::Traits(*got.kind).request_name) : "", c.kind);
  }
  // The reader gives back every database name as it was typed.
  for (const char* name : {"audit sp%ace", "a/b", "q?x=1", "%41", "plain", "$&+:=@ é"}) {
    // Each name round-trips through the writer and ParseMySQLDSN; "%41" shows that a literal
    // percent is escaped rather than read as an escape.
    auto cfg =
        db::ParseMySQLDSN(ConnectWithBaseData({{"dbType", "mysql"}, {"database", name}}).dsn);
    ASSERT_TRUE(cfg.ok()) << name;
    EXPECT_EQ(cfg->db, name);
  }
  // Missing keys count as empty values.
  EXPECT_EQ(ConnectWithBaseData({{"dbType", "mysql"}}).dsn,
            ":@tcp(:)/?multiStatements=true&timeout=8s&readTimeout=60s&writeTimeout=60s");
}

// A value is quoted only when it is empty or holds white space, a quote or a backslash, and quotes
// and backslashes inside are backslash-escaped. '=' needs no quoting.
TEST(QuoteConninfoValue, QuotesOnlyWhatLibpqWouldSplit) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "''"},
      {"plain", "plain"},
      {"my schema", "'my schema'"},
      {"o'k", "'o\\'k'"},
      {"a\\b'c", "'a\\\\b\\'c'"},
      {"tab\there", "'tab\there'"},
      {"key=value", "key=value"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(db::QuoteConninfoValue(in), want) << in;
}

// The value is trimmed, then replaces the existing key's value in place or is appended at the end.
// Once anything changes, fields are re-joined with single spaces, so "host=h  port=1" loses its
// double space. A blank value leaves the text exactly as given.
TEST(PostgresRewrites, ReplaceOrAppendOneField) {
  const std::string base =
      "host=h port=5432 user=u password=p dbname=a sslmode=disable connect_timeout=8";
  struct Case {
    const char* name;
    std::string got, want;
  };
  const Case cases[] = {
      {"database replaced, trimmed", PostgresDSNWithDatabase(base, " b "),
       "host=h port=5432 user=u password=p dbname=b sslmode=disable connect_timeout=8"},
      {"database appended", PostgresDSNWithDatabase("host=h  port=1", "b"),
       "host=h port=1 dbname=b"},
      {"blank database leaves the text alone", PostgresDSNWithDatabase("host=h  port=1", "  "),
       "host=h  port=1"},
      {"database with a blank is quoted", PostgresDSNWithDatabase(base, "my db"),
       "host=h port=5432 user=u password=p dbname='my db' sslmode=disable connect_timeout=8"},
      {"schema with a blank", PostgresDSNWithSchema("host=h", "my schema"),
       "host=h search_path='my schema'"},
      {"schema with a quote", PostgresDSNWithSchema("host=h", "o'k"), "host=h search_path='o\\'k'"},
      {"plain schema", PostgresDSNWithSchema("host=h", " plain "), "host=h search_path=plain"},
      {"schema replaced", PostgresDSNWithSchema("search_path=old host=h", "new"),
       "search_path=new host=h"},
      {"blank schema", PostgresDSNWithSchema("host=h", ""), "host=h"},
      // A quoted value is one field: its blanks survive and a look-alike inside it is no field.
      {"quoted password kept whole",
       PostgresDSNWithDatabase("password='x  dbname=evil' dbname=a", "b"),
       "password='x  dbname=evil' dbname=b"},
      {"escaped quote inside a value",
       PostgresDSNWithSchema("password='it\\'s dbname=z' search_path=s", "t"),
       "password='it\\'s dbname=z' search_path=t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(MySQLDSNWithDatabase, RewritesOnlyTheDatabase) {
  const std::string dsn =
      "root:p@ss/word@tcp(127.0.0.1:3306)/shop?multiStatements=true&timeout=8s&"
      "readTimeout=60s&writeTimeout=60s";
  // A blank name returns the DSN unchanged, byte for byte.
  auto same = MySQLDSNWithDatabase(dsn, "  ");
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(*same, dsn);

  auto moved = MySQLDSNWithDatabase(dsn, " crm ");
  ASSERT_TRUE(moved.ok()) << moved.status().message();
  auto cfg = db::ParseMySQLDSN(*moved);
  auto orig = db::ParseMySQLDSN(dsn);
  ASSERT_TRUE(cfg.ok() && orig.ok());
  EXPECT_EQ(cfg->db, "crm");
  orig->db = "crm";
  // After setting the expected name, full equality of the parsed configs shows nothing else moved,
  // even with '@' and '/' in the password.
  EXPECT_EQ(*cfg, *orig);  // user, password, address and options unchanged
  EXPECT_EQ(*MySQLDSNWithDatabase(dsn, "crm"), *moved);  // same input, same text

  auto bad = MySQLDSNWithDatabase("no slash here", "crm");
  ASSERT_FALSE(bad.ok());
  // rfind at position 0 is a starts-with check on the error message.
  EXPECT_TRUE(bad.status().message().rfind("MySQL DSN解析失败: ", 0) == 0)
      << bad.status().message();
}

// Database and schema are applied only when they are JSON strings; a number is ignored. MySQL
// ignores schema, and SQLite is never rewritten.
TEST(EffectiveDSNForRequest, UsesOnlyTextDatabaseAndSchema) {
  const std::string pg = "host=h dbname=a";
  const std::string my = "u:p@tcp(h:1)/a?timeout=8s";
  struct Case {
    const char* name;
    const char* kind;
    std::string dsn;
    json request;
    std::string want;
  };
  const Case cases[] = {
      {"pg database and schema",
       "postgresql",
       pg,
       {{"database", "b"}, {"schema", "s"}},
       "host=h dbname=b search_path=s"},
      {"pg schema only", "postgresql", pg, {{"schema", "s"}}, "host=h dbname=a search_path=s"},
      {"pg number database", "postgresql", pg, {{"database", 42}}, pg},
      {"mysql number database", "mysql", my, {{"database", 42}}, my},
      {"mysql no database", "mysql", my, json::object(), my},
      {"mysql schema ignored", "mysql", my, {{"schema", "s"}}, my},
      {"sqlite never rewritten", "sqlite3", "/x.db", {{"database", "b"}, {"schema", "s"}}, "/x.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = EffectiveDSNForRequest(*common::ParseDbKind(c.kind), c.dsn, c.request);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
  // The MySQL result is checked by parsing, because the writer may escape the name.
  auto mysql = EffectiveDSNForRequest(common::DbKind::kMySQL, my, {{"database", "b"}});
  ASSERT_TRUE(mysql.ok());
  EXPECT_EQ(db::ParseMySQLDSN(*mysql)->db, "b");
}

// A missing or non-string field gives nullopt with a 400 JSON error. Required fields also refuse
// blank text, while a found value comes back untrimmed.
TEST(RequestString, AnswersBadFieldsWith400) {
  struct Case {
    const char* name;
    json request;
    bool required;
    bool found;
  };
  const Case cases[] = {
      {"missing", json::object(), false, false},
      {"number", {{"table", 5}}, false, false},
      {"blanks when required", {{"table", "  "}}, true, false},
      {"blanks when optional", {{"table", "  "}}, false, true},
      {"text kept untrimmed", {{"table", " t "}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response res;
    auto v = RequestString(res, c.request, "table", c.required);
    EXPECT_EQ(v.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(*v, c.request["table"].get<std::string>());
      // On success the response body is left untouched.
      EXPECT_TRUE(res.body.empty());
    } else {
      EXPECT_EQ(res.status, 400);
      EXPECT_EQ(json::parse(res.body), json({{"error", "table 参数格式不正确"}}));
    }
  }
}

}  // namespace
}  // namespace connection
