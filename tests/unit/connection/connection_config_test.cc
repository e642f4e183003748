/*
 * These tests check how a JSON request becomes a ConnectionConfig: which error wins when several
 * apply, the DSN built from individual fields, and the string map kept for storage. The second
 * argument is the default database, used only when the request's database is the empty string.
 */
#include <gtest/gtest.h>

#include "connection/connection.h"

namespace connection {
namespace {

using nlohmann::json;

// The tunnel port is checked first: with ssh_host set, a port that is text, zero or missing fails
// before the kind is examined, as the oracle case shows. Kind matching here is case-sensitive
// ("MySQL" is refused), and SQLite needs a path.
TEST(ConnectionConfigFromRequest, FailuresInTheirOrder) {
  struct Case {
    const char* name;
    json request;
    std::string error;
  };
  const Case cases[] = {
      {"tunnel with text port",
       {{"dbType", "mysql"}, {"ssh_host", "h"}, {"port", "abc"}},
       "数据库端口不正确"},
      {"tunnel with port 0",
       {{"dbType", "mysql"}, {"ssh_host", "h"}, {"port", 0}},
       "数据库端口不正确"},
      {"tunnel without port, even for a bad kind",
       {{"dbType", "oracle"}, {"ssh_host", "h"}},
       "数据库端口不正确"},
      {"tunnel cannot start (its key file is missing, so nothing is dialled)",
       {{"dbType", "mysql"}, {"ssh_host", "h"}, {"port", 3306}, {"ssh_key", "/nonexistent/k"}},
       "SSH隧道建立失败: 无法读取SSH密钥: open /nonexistent/k: No such file or directory"},
      {"kind spelled with capitals", {{"dbType", "MySQL"}, {"port", "abc"}}, "不支持的数据库类型"},
      {"no kind", json::object(), "不支持的数据库类型"},
      {"sqlite without a path", {{"dbType", "sqlite3"}}, "数据库连接信息不完整"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionConfig cfg;
    common::Status s = ConnectionConfigFromRequest(c.request, "postgres", &cfg);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), c.error);
    // After any failure tunnel_port is still 0, so a failed call records no tunnel.
    EXPECT_EQ(cfg.tunnel_port, 0);
  }
}

// Client-sent dsn and ssh_tunnel_port are ignored, and the DSN is built only from host, port,
// user, password and database. The numeric port is stored as text, a boolean field is dropped, and
// unknown text fields are kept.
TEST(ConnectionConfigFromRequest, BuildsFromFieldsOnly) {
  json pg = {{"dbType", "postgresql"}, {"host", "127.0.0.1"}, {"port", 5432},
             {"username", "u"},        {"password", "p"},     {"database", ""},
             {"nickname", "n"},        {"dsn", "host=evil"},  {"ssh_tunnel_port", "9"},
             {"extra", "kept"},        {"flag", true}};
  ConnectionConfig cfg;
  ASSERT_TRUE(ConnectionConfigFromRequest(pg, "postgres", &cfg).ok());
  EXPECT_EQ(cfg.kind, common::DbKind::kPostgreSQL);
  EXPECT_EQ(cfg.dsn,
            "host=127.0.0.1 port=5432 user=u password=p dbname=postgres sslmode=disable "
            "connect_timeout=8");
  // The stored fields keep the database as sent and never what the client claimed for dsn.
  ConnectionMap want = {{"dbType", "postgresql"}, {"host", "127.0.0.1"}, {"port", "5432"},
                        {"username", "u"},        {"password", "p"},     {"database", ""},
                        {"nickname", "n"},        {"extra", "kept"}};
  EXPECT_EQ(cfg.stored, want);

  // Without a default the empty database stays empty; blanks are content.
  ASSERT_TRUE(ConnectionConfigFromRequest(pg, "", &cfg).ok());
  // With an empty default the database is written as the quoted empty value.
  EXPECT_NE(cfg.dsn.find("dbname=''"), std::string::npos) << cfg.dsn;
  pg["database"] = " ";
  ASSERT_TRUE(ConnectionConfigFromRequest(pg, "postgres", &cfg).ok());
  // A blank database is not replaced by the default; it is quoted so the space survives.
  EXPECT_NE(cfg.dsn.find("dbname=' '"), std::string::npos) << cfg.dsn;

  // A boolean port and a missing host leave both parts empty in the MySQL DSN. The client's dsn is
  // ignored here too, and the fixed options with their timeouts are appended.
  json my = {{"dbType", "mysql"}, {"port", true}, {"username", "root"}, {"dsn", "x"}};
  ASSERT_TRUE(ConnectionConfigFromRequest(my, "postgres", &cfg).ok());
  EXPECT_EQ(cfg.dsn,
            "root:@tcp(:)/?multiStatements=true&timeout=8s&readTimeout=60s&writeTimeout=60s");
}

}  // namespace
}  // namespace connection
