// The test, connect and use-database endpoints of a running server against the test bed's
// MariaDB and PostgreSQL, and SQLite files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "db/handle.h"
#include "db/mysql_dsn.h"
#include "http_client.h"
#include "testing.h"

namespace connection {
namespace {

using endpoints_test::Answer;
using endpoints_test::PostJson;
using nlohmann::json;
using testing_support::ServerProcess;
using testing_support::TestEnv;

// An unset variable reads as an empty string.
std::string Env(const char* name) { return TestEnv(name).value_or(""); }

// Holds what differs between the two servers: the kind sent as dbType, the variable prefix, the
// driver error fragments to look for, and the session-count query.
struct Backend {
  const char* kind;
  common::DbKind db_kind;
  const char* prefix;  // TL_TEST_<prefix>_HOST …
  // This is a fragment of the driver's authentication error, matched as a substring.
  const char* bad_password_text;
  const char* missing_db_text;
  const char* count_sql;  // sessions of the server process on one database
};

// Lets gtest print a parameter as its kind instead of raw bytes.
void PrintTo(const Backend& b, std::ostream* os) { *os << b.kind; }

// The count queries use each driver's placeholder style, ? for MySQL and $1 for PostgreSQL.
const Backend kBackends[] = {
    {"mysql", common::DbKind::kMySQL, "MYSQL", "Access denied", "Unknown database",
     "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = ?"},
    {"postgresql", common::DbKind::kPostgreSQL, "PG", "password authentication failed",
     "does not exist", "SELECT count(*) FROM pg_stat_activity WHERE datname = $1"},
};

// Builds the variable name, e.g. prefix PG and what HOST give TL_TEST_PG_HOST.
std::string Var(const Backend& b, const char* what) {
  return Env(("TL_TEST_" + std::string(b.prefix) + "_" + what).c_str());
}

// std::stoi throws if the port variable is not a number.
json Fields(const Backend& b, const std::string& database) {
  return {{"dbType", b.kind},
          {"host", Var(b, "HOST")},
          {"port", std::stoi(Var(b, "PORT"))},  // a number, as the form may send it
          {"username", Var(b, "USER")},
          {"password", Var(b, "PASSWORD")},
          {"database", database}};
}

// The server's connections go through the DSN it built, so an admin handle of our own counts
// them and creates the scratch databases.
std::string AdminDSN(const Backend& b) {
  // MySQL form: user:password@tcp(host:port)/ with no default database.
  if (std::string(b.kind) == "mysql") {
    return Var(b, "USER") + ":" + Var(b, "PASSWORD") + "@tcp(" + Var(b, "HOST") + ":" +
           Var(b, "PORT") + ")/?timeout=8s";
  }
  // The admin handle sits on postgres because the scratch databases are created and dropped from
  // outside themselves.
  return "host=" + Var(b, "HOST") + " port=" + Var(b, "PORT") + " user=" + Var(b, "USER") +
         " password=" + Var(b, "PASSWORD") + " dbname=postgres sslmode=disable";
}

// Reverses form encoding: '+' becomes a space and %XX becomes the byte with that hex value. For
// example, "a%22b+c" gives a"b c. A '%' without two characters after it is kept as is. Non-hex
// digits make std::stoi throw.
std::string UrlUnescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Runs every test once per backend against one server process per suite. Each test gets its own
// admin handle and drops its scratch databases on teardown.
class ServerBackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ServerProcess>(); }
  // Before the server goes, its stderr is scanned for sanitizer reports gathered over the whole
  // suite.
  static void TearDownTestSuite() {
    std::string err = server_->StderrText();
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    server_.reset();
  }
  void SetUp() override {
    TL_REQUIRE_ENV(port, (std::string("TL_TEST_") + GetParam().prefix + "_PORT").c_str());
    ASSERT_TRUE(server_->ready()) << server_->StderrText();
    // The admin handle opens after the readiness check, so a dead server fails the test first.
    auto admin = db::Open(GetParam().db_kind, AdminDSN(GetParam()), db::PoolSettings::Pooled());
    ASSERT_TRUE(admin.ok());
    admin_ = *admin;
  }
  void TearDown() override {
    for (const std::string& name : scratch_) {
      const bool pg = std::string(GetParam().kind) == "postgresql";
      // On PostgreSQL, FORCE ends the server's pooled sessions, which would otherwise block the
      // drop; MySQL's DROP has no such clause.
      auto r = admin_->Exec("DROP DATABASE IF EXISTS " + name + (pg ? " WITH (FORCE)" : ""));
      EXPECT_TRUE(r.ok()) << r.status().message();
    }
    if (admin_) admin_->Close();
  }

  std::string Scratch(const char* tag) {
    // The process id keeps names apart between test runs that share one server.
    std::string name = std::string("tl_ce_") + tag + "_" + std::to_string(getpid());
    const bool pg = std::string(GetParam().kind) == "postgresql";
    // This drops a leftover from a crashed run, and its result is ignored, since usually there is
    // nothing to drop.
    admin_->Exec("DROP DATABASE IF EXISTS " + name + (pg ? " WITH (FORCE)" : ""));
    auto r = admin_->Exec("CREATE DATABASE " + name);
    EXPECT_TRUE(r.ok()) << r.status().message();
    scratch_.push_back(name);
    return name;
  }

  // Sessions the server holds on database; waits briefly for closed ones to disappear.
  int64_t SessionsOn(const std::string& database, int64_t want) {
    // The value stays -1 until a count has been read.
    int64_t n = -1;
    // It polls up to 50 times at 100 ms, about five seconds, then returns the last count even if
    // it differs from want, so the EXPECT shows the real number.
    for (int i = 0; i < 50; ++i) {
      auto r = admin_->Query(GetParam().count_sql, {database});
      if (!r.ok() || r->rows.empty()) {
        ADD_FAILURE() << (r.ok() ? "no row" : r.status().message());
        return -1;
      }
      n = *db::ScanInt(r->rows[0][0]);
      if (n == want) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return n;
  }

  static std::unique_ptr<ServerProcess> server_;
  std::shared_ptr<db::Handle> admin_;
  std::vector<std::string> scratch_;
};
// Definition of the static server shared by the parameterised suite.
std::unique_ptr<ServerProcess> ServerBackendTest::server_;

TEST_P(ServerBackendTest, TestConnectionReportsVersionOrTheDriversRefusal) {
  Answer ok = PostJson(*server_, "/api/test-connection", Fields(GetParam(), ""));
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.body["message"], "测试连接成功");
  ASSERT_TRUE(ok.body.contains("version")) << ok.raw;
  // SQLite returns no version (see SqliteTestConnectAndUse), but both servers must.
  EXPECT_FALSE(ok.body["version"].get<std::string>().empty());

  json bad = Fields(GetParam(), "");
  // The same fields with only the password changed, so the refusal can come only from
  // authentication.
  bad["password"] = "wrong password";
  Answer refused = PostJson(*server_, "/api/test-connection", bad);
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.value("error", "").find(GetParam().bad_password_text), std::string::npos)
      << refused.raw;
}

TEST_P(ServerBackendTest, ConnectAnswersTheDSNOfTheFieldsAndSetsTheCookie) {
  json fields = Fields(GetParam(), "");
  // The ssh secrets and the client-sent dsn are extra fields that must not reach the cookie or
  // shape the answer.
  fields["nickname"] = "it " + std::string(GetParam().kind);
  fields["ssh_host"] = "";
  fields["ssh_password"] = "not in the cookie";
  fields["ssh_key"] = "/not/in/the/cookie";
  fields["dsn"] = "ignored";
  Answer a = PostJson(*server_, "/api/connect", fields);
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["message"], "连接成功");
  EXPECT_EQ(a.body["dbType"], GetParam().kind);

  const std::string port = Var(GetParam(), "PORT");
  // MySQL adds multiStatements and read, write and connect timeouts. PostgreSQL writes an empty
  // database as dbname=''. The port comes from the variable's text, though it was sent as a
  // number.
  const std::string want =
      std::string(GetParam().kind) == "mysql"
          ? Var(GetParam(), "USER") + ":" + Var(GetParam(), "PASSWORD") + "@tcp(" +
                Var(GetParam(), "HOST") + ":" + port +
                ")/?multiStatements=true&timeout=8s&readTimeout=60s&writeTimeout=60s"
          : "host=" + Var(GetParam(), "HOST") + " port=" + port +
                " user=" + Var(GetParam(), "USER") + " password=" + Var(GetParam(), "PASSWORD") +
                " dbname='' sslmode=disable connect_timeout=8";
  EXPECT_EQ(*common::Base64Decode(a.body["dsn"].get<std::string>()), want);

  const std::string prefix = "session=";
  const std::string suffix = "; Path=/; Max-Age=315360000000000000; HttpOnly";
  // The cookie is session=<url-encoded JSON> followed by a fixed attribute tail, and each part is
  // checked before parsing.
  ASSERT_EQ(a.cookie.rfind(prefix, 0), 0u) << a.cookie;
  ASSERT_GT(a.cookie.size(), prefix.size() + suffix.size());
  ASSERT_EQ(a.cookie.substr(a.cookie.size() - suffix.size()), suffix);
  json cookie = json::parse(
      UrlUnescape(a.cookie.substr(prefix.size(), a.cookie.size() - prefix.size() - suffix.size())));
  // The cookie holds the port as a string. It holds no password, ssh_password, ssh_key or dsn.
  json shown = {{"dbType", GetParam().kind},
                {"host", Var(GetParam(), "HOST")},
                {"port", port},
                {"username", Var(GetParam(), "USER")},
                {"database", ""},
                {"nickname", fields["nickname"]},
                {"ssh_host", ""}};
  EXPECT_EQ(cookie, shown);
}

TEST_P(ServerBackendTest, ConnectWithWrongPasswordFailsAfterSettingTheCookie) {
  json fields = Fields(GetParam(), "");
  fields["password"] = "wrong password";
  fields["nickname"] = "bad";
  Answer a = PostJson(*server_, "/api/connect", fields);
  EXPECT_EQ(a.status, 500);
  const std::string error = a.body.value("error", "");
  EXPECT_EQ(error.rfind("failed to ping: ", 0), 0u) << a.raw;
  EXPECT_NE(error.find(GetParam().bad_password_text), std::string::npos) << a.raw;
  // The cookie is written even though the ping fails and the answer is 500.
  EXPECT_EQ(a.cookie.rfind("session=", 0), 0u);
}

TEST_P(ServerBackendTest, UseDatabaseSharesOnePoolPerEffectiveDSN) {
  const std::string a_db = Scratch("a"), b_db = Scratch("b"), c_db = Scratch("c");
  // Two connects with the same fields share the pool the first one opened.
  for (int i = 0; i < 2; ++i) {
    json f = Fields(GetParam(), c_db);
    f["nickname"] = "twice";
    ASSERT_EQ(PostJson(*server_, "/api/connect", f).status, 200);
  }
  EXPECT_EQ(SessionsOn(c_db, 1), 1);

  Answer c = PostJson(*server_, "/api/connect", [&] {
    // Connects at server level (MySQL with no database, PostgreSQL on postgres), and use-database
    // switches from that DSN.
    json f = Fields(GetParam(), std::string(GetParam().kind) == "mysql" ? "" : "postgres");
    f["nickname"] = "pool";
    return f;
  }());
  ASSERT_EQ(c.status, 200) << c.raw;
  const json base = {{"dbType", GetParam().kind}, {"dsn", c.body["dsn"]}};

  auto use = [&](const std::string& database) {
    json req = base;
    req["database"] = database;
    return PostJson(*server_, "/api/use-database", req);
  };
  // a_db is asked twice to show that the second switch reuses its pool instead of opening another.
  for (const std::string& db : {a_db, a_db, b_db}) {
    Answer u = use(db);
    ASSERT_EQ(u.status, 200) << u.raw;
    EXPECT_EQ(u.body, json({{"message", "已切换到数据库 " + db}}));
  }
  // One pool per database, each keeping one idle connection.
  EXPECT_EQ(SessionsOn(a_db, 1), 1);
  EXPECT_EQ(SessionsOn(b_db, 1), 1);

  // Many clients at once on one database still share that one pool (at most three
  // connections, one kept idle afterwards).
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  // This sends 8 clients × 15 requests = 120 switches to a_db at once; any non-200 is counted.
  for (int t = 0; t < 8; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        if (use(a_db).status != 200) ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  // After the burst, the pool is back to a single idle session.
  EXPECT_EQ(SessionsOn(a_db, 1), 1);

  // This name is never created, so it needs no cleanup. The ping fails, and the driver's text is
  // kept after the prefix.
  Answer missing = use("tl_ce_no_such_db");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body.value("error", "").rfind("failed to ping: ", 0), 0u) << missing.raw;
  EXPECT_NE(missing.raw.find(GetParam().missing_db_text), std::string::npos) << missing.raw;
}

// Test names end in the backend kind, e.g. .../mysql.
INSTANTIATE_TEST_SUITE_P(Servers, ServerBackendTest, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.kind); });

// Runs its own server for tests that need no database server; each test gets a fresh temporary
// directory.
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = std::make_unique<ServerProcess>(); }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_->ready()) << server_->StderrText(); }

  static std::unique_ptr<ServerProcess> server_;
  testing_support::TempDir dir_;
};
std::unique_ptr<ServerProcess> ServerTest::server_;

TEST_F(ServerTest, PreambleRefusesBadRequests) {
  const std::string sqlite_dsn = common::Base64Encode(dir_.path() + "/p.db");
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;  // empty: no body at all
  };
  // An error ending in '*' is matched as a prefix. A base64 failure is a 500 here, with the
  // decoder's byte position. "no slash" cannot be parsed as a MySQL DSN. A missing or non-text
  // database gives a bare 500.
  const Case cases[] = {
      {"not json", "{", 400, "*"},
      {"not an object", "[1]", 400, "*"},
      {"no dbType", json{{"dsn", sqlite_dsn}}.dump(), 400, "dbType 参数格式不正确"},
      {"blank dbType", json{{"dbType", " "}, {"dsn", sqlite_dsn}}.dump(), 400,
       "dbType 参数格式不正确"},
      {"blank dsn", json{{"dbType", "mysql"}, {"dsn", "   "}}.dump(), 400, "dsn 参数格式不正确"},
      {"number dsn", json{{"dbType", "mysql"}, {"dsn", 5}}.dump(), 400, "dsn 参数格式不正确"},
      {"dsn not base64", json{{"dbType", "mysql"}, {"dsn", "abc$"}}.dump(), 500,
       "DSN解码失败: illegal base64 data at input byte 3"},
      {"unknown kind", json{{"dbType", "oracle"}, {"dsn", sqlite_dsn}}.dump(), 500,
       "不支持的数据库类型"},
      {"unreadable mysql dsn",
       json{{"dbType", "mysql"}, {"dsn", common::Base64Encode("no slash")}, {"database", "x"}}
           .dump(),
       500, "MySQL DSN解析失败: *"},
      {"database missing", json{{"dbType", "sqlite3"}, {"dsn", sqlite_dsn}}.dump(), 500, ""},
      {"database not text",
       json{{"dbType", "sqlite3"}, {"dsn", sqlite_dsn}, {"database", 1}}.dump(), 500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = PostJson(*server_, "/api/use-database", c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.error.empty()) {
      EXPECT_EQ(a.raw, "");
    } else if (c.error.back() == '*') {
      std::string head = c.error.substr(0, c.error.size() - 1);
      // The default "\x01" stands in for a missing error key, so a body without one does not pass
      // the prefix check.
      EXPECT_EQ(a.body.value("error", "\x01").rfind(head, 0), 0u) << a.raw;
    } else {
      EXPECT_EQ(a.body, json({{"error", c.error}}));
    }
  }
}

TEST_F(ServerTest, SqliteTestConnectAndUse) {
  const std::string path = dir_.path() + "/new.db";
  json fields = {{"dbType", "sqlite3"}, {"database", path}};
  // Testing a SQLite path creates the file when it does not exist yet.
  Answer t = PostJson(*server_, "/api/test-connection", fields);
  EXPECT_EQ(t.status, 200);
  EXPECT_EQ(t.body, json({{"message", "测试连接成功"}}));  // no version for SQLite
  EXPECT_TRUE(std::filesystem::exists(path));

  fields["nickname"] = "file";
  Answer c = PostJson(*server_, "/api/connect", fields);
  ASSERT_EQ(c.status, 200) << c.raw;
  EXPECT_EQ(c.body["dbType"], "sqlite3");
  // The SQLite DSN is just the path, base64-encoded.
  EXPECT_EQ(*common::Base64Decode(c.body["dsn"].get<std::string>()), path);

  Answer u = PostJson(*server_, "/api/use-database",
                      json{{"dbType", "sqlite3"}, {"dsn", c.body["dsn"]}, {"database", "main"}});
  EXPECT_EQ(u.status, 200);
  EXPECT_EQ(u.body, json({{"message", "已切换到数据库 main"}}));
}

TEST_F(ServerTest, ConfigurationFailuresAndNicknameRule) {
  struct Case {
    const char* name;
    const char* path;
    json body;
    int status;
    std::string error;
  };
  // dbType is case-sensitive. The tunnel's port is checked before any SSH work, and a missing key
  // file fails while the tunnel is set up. Connect checks the configuration before the nickname,
  // and an absent or empty nickname is the only case answered 400.
  const Case cases[] = {
      {"test: kind with capitals",
       "/api/test-connection",
       {{"dbType", "MySQL"}},
       500,
       "不支持的数据库类型"},
      {"test: sqlite without path",
       "/api/test-connection",
       {{"dbType", "sqlite3"}},
       500,
       "数据库连接信息不完整"},
      {"test: tunnel with bad port",
       "/api/test-connection",
       {{"dbType", "mysql"}, {"ssh_host", "127.0.0.1"}, {"port", "x"}},
       500,
       "数据库端口不正确"},
      {"test: tunnel",
       "/api/test-connection",
       {{"dbType", "mysql"},
        {"ssh_host", "127.0.0.1"},
        {"port", 3306},
        {"ssh_key", "/nonexistent/k"}},
       500,
       "SSH隧道建立失败: 无法读取SSH密钥: open /nonexistent/k: No such file or directory"},
      {"connect: config checked before nickname",
       "/api/connect",
       {{"dbType", "oracle"}},
       500,
       "不支持的数据库类型"},
      {"connect: no nickname",
       "/api/connect",
       {{"dbType", "sqlite3"}, {"database", "/tmp/x.db"}},
       400,
       "nickname 字段是必需的"},
      {"connect: empty nickname",
       "/api/connect",
       {{"dbType", "sqlite3"}, {"database", "/tmp/x.db"}, {"nickname", ""}},
       400,
       "nickname 字段是必需的"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = PostJson(*server_, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    EXPECT_EQ(a.body, json({{"error", c.error}}));
  }
}

}  // namespace
}  // namespace connection
