// A running server, the test bed's servers and the encoded DSNs the browser would hold for them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "common/crypto.h"
#include "common/db_kind.h"
#include "db/handle.h"
#include "http_client.h"
#include "testing.h"

namespace catalog_test {

using endpoints_test::Answer;
using endpoints_test::PostJson;
using nlohmann::json;

inline std::string Env(const char* name) { return testing_support::TestEnv(name).value_or(""); }

// The DSN texts the connect endpoint hands out (without a database).
inline std::string MySQLDSN() {
  return Env("TL_TEST_MYSQL_USER") + ":" + Env("TL_TEST_MYSQL_PASSWORD") + "@tcp(" +
         Env("TL_TEST_MYSQL_HOST") + ":" + Env("TL_TEST_MYSQL_PORT") +
         ")/?multiStatements=true&timeout=8s&readTimeout=60s&writeTimeout=60s";
}
inline std::string PgDSN(const std::string& database) {
  return "host=" + Env("TL_TEST_PG_HOST") + " port=" + Env("TL_TEST_PG_PORT") +
         " user=" + Env("TL_TEST_PG_USER") + " password=" + Env("TL_TEST_PG_PASSWORD") +
         " dbname=" + database + " sslmode=disable connect_timeout=8";
}

// A name no other test process uses at the same time.
inline std::string Scratch(const std::string& prefix) { return prefix + std::to_string(getpid()); }

// Runs every statement of a fixture script; fails the test on the first error.
inline void RunAll(db::Handle& admin, std::initializer_list<std::string> statements) {
  for (const std::string& sql : statements) {
    auto r = admin.Exec(sql);
    ASSERT_TRUE(r.ok()) << sql << ": " << r.status().message();
  }
}

// The names of a JSON array of objects, in order.
inline std::vector<std::string> Names(const json& nodes, const char* key = "name") {
  std::vector<std::string> out;
  for (const json& n : nodes) out.push_back(n.value(key, "?"));
  return out;
}

// One server process for every test of a binary.
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpServer() {
    if (!server_) server_ = std::make_unique<testing_support::ServerProcess>();
  }
  static void TearDownServer() {
    if (!server_) return;
    std::string err = server_->StderrText();
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    server_.reset();
  }
  Answer Post(const std::string& path, const json& body) { return PostJson(*server_, path, body); }

  static inline std::unique_ptr<testing_support::ServerProcess> server_;
};

// A suite on the test bed's MySQL or PostgreSQL server. The suite's set-up calls OpenAdmin, which
// does nothing without that server (every test then skips); the tear-down drops the databases
// named there, closes the admin handle and ends the server process.
template <common::DbKind kKind>
class DatabaseServerTest : public ServerTest {
 protected:
  static constexpr const char* kPortEnv =
      kKind == common::DbKind::kMySQL ? "TL_TEST_MYSQL_PORT" : "TL_TEST_PG_PORT";

  static void OpenAdmin(const std::string& dsn, std::vector<std::string> databases) {
    if (!testing_support::TestEnv(kPortEnv)) return;
    SetUpServer();
    databases_ = std::move(databases);
    auto admin = db::Open(kKind, dsn, db::PoolSettings::Pooled());
    ASSERT_TRUE(admin.ok()) << admin.status().message();
    admin_ = *admin;
  }
  static void TearDownTestSuite() {
    if (admin_) {
      for (const std::string& name : databases_) {
        admin_->Exec("DROP DATABASE IF EXISTS " + common::QuoteIdentifier(kKind, name) +
                     (kKind == common::DbKind::kPostgreSQL ? " WITH (FORCE)" : ""));
      }
      admin_->Close();
      admin_.reset();
    }
    TearDownServer();
  }
  void SetUp() override {
    TL_REQUIRE_ENV(port, kPortEnv);
    ASSERT_TRUE(server_ && server_->ready());
  }

  static inline std::shared_ptr<db::Handle> admin_;
  static inline std::vector<std::string> databases_;
};

}  // namespace catalog_test
