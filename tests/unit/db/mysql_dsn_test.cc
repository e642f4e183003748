/*
 * Exercises the MySQL DSN parser, its duration parser and the formatter that writes a config back
 * out. The parse tests compare each MySQLConfig field against hand-built expectations, and the
 * rejection tests pin exact error messages. The format test checks option order, round trips
 * through the parser, and how an awkward database name is written and read back.
 */
#include "db/mysql_dsn.h"

#include <gtest/gtest.h>

namespace db {
namespace {

using std::chrono::milliseconds;

TEST(ParseMySQLDSN, SplitsUserAddressDatabaseAndOptions) {
  struct Case {
    const char* name;
    const char* dsn;
    MySQLConfig want;
  };
  // Sets only the four string fields, so net, flags, timeouts and params keep their defaults; any
  // case built only from this helper expects the parser to leave those defaults alone.
  auto cfg = [](std::string user, std::string pw, std::string addr, std::string db) {
    MySQLConfig c;
    c.user = std::move(user);
    c.password = std::move(pw);
    c.addr = std::move(addr);
    c.db = std::move(db);
    return c;
  };
  // Durations in the DSN come out in milliseconds: 8s is 8000 and 60s is 60000.
  MySQLConfig product = cfg("root", "secret", "db.local:3307", "shop");
  product.multi_statements = true;
  product.timeout = milliseconds(8000);
  product.read_timeout = milliseconds(60000);
  product.write_timeout = milliseconds(60000);

  MySQLConfig odd_password = cfg("u", "p:a@ss/w", "h:1", "d");
  // Address "h" has no port, so 3306 is appended. Unrecognised options land in params with their
  // values unescaped: "Asia%2FShanghai" becomes "Asia/Shanghai" and "a+b" becomes "a b".
  MySQLConfig kept = cfg("u", "", "h:3306", "");
  kept.params = {{"charset", "utf8mb4"}, {"loc", "Asia/Shanghai"}, {"note", "a b"}};
  // Only this case sets net; the tcp cases compare net against the default-constructed value.
  MySQLConfig unix_sock = cfg("u", "", "/run/mysqld.sock", "d");
  unix_sock.net = "unix";

  const Case cases[] = {
      {"the product's own form",
       "root:secret@tcp(db.local:3307)/shop?multiStatements=true&timeout=8s&readTimeout=60s&"
       "writeTimeout=60s",
       product},
      // The user ends at the first ":" and the credentials at the last "@" before the last "/".
      {"password with colon, at and slash", "u:p:a@ss/w@tcp(h:1)/d", odd_password},
      {"no credentials, default address", "/", cfg("", "", "127.0.0.1:3306", "")},
      {"address without port", "u@tcp(h)/?charset=utf8mb4&loc=Asia%2FShanghai&note=a+b", kept},
      {"IPv6 literal keeps its port", "u@tcp([::1]:3310)/d", cfg("u", "", "[::1]:3310", "d")},
      {"IPv6 literal gets a port", "u@tcp([::1])/d", cfg("u", "", "[::1]:3306", "d")},
      {"bare IPv6 literal gets brackets and a port", "u@tcp(::1)/d",
       cfg("u", "", "[::1]:3306", "d")},
      {"escaped database name", "u@tcp(h:1)/my%20db", cfg("u", "", "h:1", "my db")},
      {"option without value is skipped", "u@tcp(h:1)/d?flag", cfg("u", "", "h:1", "d")},
      {"unix socket", "u@unix(/run/mysqld.sock)/d", unix_sock},
      {"empty text", "", cfg("", "", "127.0.0.1:3306", "")},
  };
  // Each field is compared by itself rather than the whole struct, so a failure names the field
  // that differs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseMySQLDSN(c.dsn);
    // ASSERT ends this case on a parse error, before the dereferences below read a value that is
    // not there.
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(got->user, c.want.user);
    EXPECT_EQ(got->password, c.want.password);
    EXPECT_EQ(got->net, c.want.net);
    EXPECT_EQ(got->addr, c.want.addr);
    EXPECT_EQ(got->db, c.want.db);
    EXPECT_EQ(got->multi_statements, c.want.multi_statements);
    EXPECT_EQ(got->timeout, c.want.timeout);
    EXPECT_EQ(got->read_timeout, c.want.read_timeout);
    EXPECT_EQ(got->write_timeout, c.want.write_timeout);
    EXPECT_EQ(got->params, c.want.params);
  }
}

// Messages are compared exactly. The timeout cases show that duration errors from ParseDuration
// pass through unchanged.
TEST(ParseMySQLDSN, RejectsMalformedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"root@tcp(h:1)", "invalid DSN: missing the slash separating the database name"},
      {"u@tcp(h:1/d", "invalid DSN: network address not terminated (missing closing brace)"},
      {"u@tcp(h:1)x/d", "invalid DSN: did you forget to escape a param value?"},
      {"u@tcp(h)/d?multiStatements=yes", "invalid bool value: yes"},
      {"u@tcp(h)/d?timeout=8", "time: missing unit in duration \"8\""},
      {"u@tcp(h)/d?readTimeout=5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"u@tcp(h)/d?writeTimeout=", "time: invalid duration \"\""},
      {"u@tcp(h)/d%zz", "invalid dbname \"d%zz\": invalid URL escape \"%zz\""},
      {"u@tcp(h)/d?x=%g", "invalid URL escape \"%g\""},
      {"u@pipe/d", "default addr for network 'pipe' unknown"},
  };
  for (const auto& [dsn, want] : cases) {
    SCOPED_TRACE(dsn);
    auto got = ParseMySQLDSN(dsn);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.status().message(), want);
  }
}

TEST(ParseDuration, ReadsNumbersWithUnits) {
  const std::pair<const char*, int64_t> cases[] = {
      {"8s", 8000}, {"500ms", 500}, {"1m", 60000}, {"1m30s", 90000}, {"1.5h", 5400000},
      {"0", 0},     {"-2s", -2000}, {"1500us", 1}, {"2000000ns", 2}, {".5s", 500},
  };
  for (const auto& [text, ms] : cases) {
    SCOPED_TRACE(text);
    auto got = ParseDuration(text);
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(got->count(), ms);
  }
  // Rejected: a unit with no number, a number with no unit, a lone point before the unit, no
  // digits at all, and a doubled sign.
  for (const char* bad : {"s", "1", ".s", "abc", "--1s"}) {
    EXPECT_FALSE(ParseDuration(bad).ok()) << bad;
  }
}

// Formatting sorts the options by key whatever order the DSN used, and writes readTimeout=1m back
// as 60s. note=a%26b+c is stored unescaped and re-escaped to the same text on output.
TEST(FormatMySQLDSN, IsDeterministicAndReadsBack) {
  auto parsed = ParseMySQLDSN(
      "root:pw@tcp(10.0.0.5:3306)/shop?writeTimeout=60s&multiStatements=true&charset=utf8mb4&"
      "readTimeout=1m&timeout=8s&note=a%26b+c");
  ASSERT_TRUE(parsed.ok()) << parsed.status().message();
  std::string text = FormatMySQLDSN(*parsed);
  EXPECT_EQ(text,
            "root:pw@tcp(10.0.0.5:3306)/shop?charset=utf8mb4&multiStatements=true&"
            "note=a%26b+c&readTimeout=60s&timeout=8s&writeTimeout=60s");
  auto again = ParseMySQLDSN(text);
  ASSERT_TRUE(again.ok());
  // Parsing the formatted text gives an equal config, and formatting that again gives the same
  // text, so format and parse invert each other on this input.
  EXPECT_EQ(*again, *parsed);
  EXPECT_EQ(FormatMySQLDSN(*again), text);

  // Rewriting the database keeps everything else; odd names are escaped and read back.
  MySQLConfig other = *parsed;
  // A name with a space, a slash and a question mark must survive the round trip, so the formatter
  // has to escape the characters the parser treats as separators.
  other.db = "my db/x?y";
  auto back = ParseMySQLDSN(FormatMySQLDSN(other));
  ASSERT_TRUE(back.ok()) << FormatMySQLDSN(other);
  EXPECT_EQ(*back, other);

  // A default config formats with no credentials part, the default address and only the option
  // that was set. 1500 ms is written as 1500ms, not 1.5s.
  MySQLConfig bare;
  bare.db = "d";
  bare.timeout = milliseconds(1500);
  EXPECT_EQ(FormatMySQLDSN(bare), "tcp(127.0.0.1:3306)/d?timeout=1500ms");
  // An empty user with a password still needs the credentials part, which then begins with the
  // colon.
  bare.password = "p";
  EXPECT_EQ(FormatMySQLDSN(bare), ":p@tcp(127.0.0.1:3306)/d?timeout=1500ms");
}

}  // namespace
}  // namespace db
