// A PostgreSQL request that names a schema: the effective DSN carries search_path=<schema>, and
// every connection of its pool starts in that schema, whatever characters its name holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "connection/dsn.h"
#include "connection/registry.h"
#include "db/handle.h"
#include "http_client.h"
#include "testing.h"

namespace connection {
namespace {

using endpoints_test::Answer;
using endpoints_test::PostJson;
using nlohmann::json;
using testing_support::TestEnv;

std::string Env(const char* name) { return TestEnv(name).value_or(""); }

std::string BaseDSN(const std::string& extra = "") {
  return "host=" + Env("TL_TEST_PG_HOST") + " port=" + Env("TL_TEST_PG_PORT") +
         " user=" + Env("TL_TEST_PG_USER") + " password=" + Env("TL_TEST_PG_PASSWORD") +
         " dbname=postgres sslmode=disable connect_timeout=8" + extra;
}

std::string QuoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Schema names that a DSN value, libpq's options and the server's list syntax must all carry.
const std::vector<std::string> kSchemas = {
    "my schema", "o'k",       "back\\slash", "CamelCase",     "quote\"inside",  "模式 一",
    "a,b",       "tab\there", "trail\\",     "-c work_mem=1", "x' options='-c", "\\' x \\'"};

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TL_REQUIRE_ENV(port, "TL_TEST_PG_PORT");
    auto admin = db::Open(common::DbKind::kPostgreSQL, BaseDSN(), db::PoolSettings::Pooled());
    ASSERT_TRUE(admin.ok());
    admin_ = *admin;
    for (const std::string& s : kSchemas) {
      auto r = admin_->Exec("CREATE SCHEMA IF NOT EXISTS " + QuoteIdent(s));
      ASSERT_TRUE(r.ok()) << s << ": " << r.status().message();
    }
  }
  void TearDown() override {
    if (!admin_) return;
    for (const std::string& s : kSchemas) admin_->Exec("DROP SCHEMA IF EXISTS " + QuoteIdent(s));
    admin_->Close();
  }
  std::shared_ptr<db::Handle> admin_;
};

std::string Text(const db::Value& v) {
  auto t = db::ScanText(v);
  return t.ok() ? *t : "<" + t.status().message() + ">";
}

// Current schema and search_path of one session of the handle.
std::string SchemaOf(db::Handle& h) {
  auto r = h.Query("SELECT current_schema()");
  if (!r.ok()) return "<" + r.status().message() + ">";
  if (r->rows.empty()) return "<no row>";
  return Text(r->rows[0][0]);
}

TEST_F(SchemaTest, EveryPooledConnectionStartsInTheRequestedSchema) {
  for (const std::string& schema : kSchemas) {
    SCOPED_TRACE(schema);
    const std::string dsn = PostgresDSNWithSchema(BaseDSN(), schema);
    auto h = GetConnection(common::DbKind::kPostgreSQL, dsn);
    ASSERT_TRUE(h.ok()) << h.status().message();
    // Three sessions at once: each one is opened with the setting.
    std::vector<db::Conn> leases;
    for (int i = 0; i < 3; ++i) {
      auto c = (*h)->Acquire();
      ASSERT_TRUE(c.ok()) << c.status().message();
      leases.push_back(std::move(*c));
    }
    for (db::Conn& c : leases) {
      auto r = c.Query("SELECT current_schema(), current_setting('search_path')");
      ASSERT_TRUE(r.ok()) << r.status().message();
      EXPECT_EQ(Text(r->rows[0][0]), schema);
      EXPECT_EQ(Text(r->rows[0][1]), QuoteIdent(schema));
      // RESET goes back to the value the session started with, not to the server's default.
      ASSERT_TRUE(c.Exec("RESET search_path").ok());
      auto again = c.Query("SELECT current_schema()");
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(Text(again->rows[0][0]), schema);
    }
    leases.clear();
    EXPECT_EQ(SchemaOf(**h), schema);
  }
}

TEST_F(SchemaTest, OptionsAlreadyInTheDSNAreKept) {
  const std::string dsn =
      PostgresDSNWithSchema(BaseDSN(" options='-c statement_timeout=4321'"), "my schema");
  auto h = GetConnection(common::DbKind::kPostgreSQL, dsn);
  ASSERT_TRUE(h.ok()) << h.status().message();
  auto r = (*h)->Query("SELECT current_schema(), current_setting('statement_timeout')");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(Text(r->rows[0][0]), "my schema");
  EXPECT_EQ(Text(r->rows[0][1]), "4321ms");
}

TEST_F(SchemaTest, UseDatabaseWithASchemaConnects) {
  testing_support::ServerProcess server;
  ASSERT_TRUE(server.ready()) << server.StderrText();
  const json base = {{"dbType", "postgresql"}, {"dsn", common::Base64Encode(BaseDSN())}};
  for (const std::string& schema : kSchemas) {
    json req = base;
    req["database"] = "postgres";
    req["schema"] = " " + schema + " ";
    Answer a = PostJson(server, "/api/use-database", req);
    EXPECT_EQ(a.status, 200) << schema << ": " << a.raw;
  }
  // A schema that does not exist still connects: the server only searches it.
  json req = base;
  req["database"] = "postgres";
  req["schema"] = "no such schema";
  Answer a = PostJson(server, "/api/use-database", req);
  EXPECT_EQ(a.status, 200) << a.raw;
}

}  // namespace
}  // namespace connection
