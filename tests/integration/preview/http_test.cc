// The preview endpoints through the running server: routing, answer shapes and the
// decoding failures that the HTTP layer must pass through unchanged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "testing.h"

namespace {

using testing_support::ServerProcess;

// One server process serves every test of the suite: it is created in SetUpTestSuite and deleted
// in TearDownTestSuite, so each test sees whatever the earlier ones left behind.
class PreviewHttpTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // If the shared server never became ready, each test stops at once and prints the server's
  // standard error as the reason.
  void SetUp() override { ASSERT_TRUE(server_->ready()) << server_->StderrText(); }

  static ServerProcess* server_;
};
ServerProcess* PreviewHttpTest::server_ = nullptr;

TEST_F(PreviewHttpTest, EveryRouteAnswersWithCodeAndSql) {
  struct Case {
    const char* path;
    const char* body;
    const char* sql;
  };
  // Each case names a route, a request body and the exact sql expected. The value 1.50 must come
  // back as 1.50, not 1.5. The PostgreSQL update qualifies the table with the public schema. The
  // last table-info case has nothing to change and still answers 200 with an empty sql string.
  const Case cases[] = {
      {"/api/sql-preview/row-insert", R"({"dbType":"mysql","table":"t","values":{"a":1.50}})",
       "INSERT INTO `t` (`a`) VALUES (1.50);"},
      {"/api/sql-preview/row-update",
       R"({"dbType":"postgresql","table":"t","values":{"a":"x"},"where":{"id":1}})",
       R"(UPDATE "public"."t" SET "a" = 'x' WHERE "id" = 1;)"},
      {"/api/sql-preview/row-delete", R"({"dbType":"mysql","table":"t","where":[{"id":1}]})",
       "DELETE FROM `t` WHERE `id` = 1;"},
      {"/api/sql-preview/object", R"({"dbType":"mysql","table":"t","action":"select_all"})",
       "SELECT * FROM `t`;"},
      {"/api/sql-preview/indexes",
       R"({"dbType":"mysql","table":"t","current":[{"name":"i","columns":["a"]}]})",
       "CREATE INDEX `i` ON `t` (`a`);"},
      {"/api/sql-preview/foreign-keys",
       R"({"dbType":"mysql","table":"t","original":[{"name":"f","columns":["a"],"referenceTable":"u","referenceColumns":["id"]}]})",
       "ALTER TABLE `t` DROP FOREIGN KEY `f`;"},
      {"/api/sql-preview/table-create",
       R"({"dbType":"mysql","table":"t","columns":[{"name":"a","type":"int"}]})",
       "CREATE TABLE `t` (\n  `a` INT\n);"},
      {"/api/sql-preview/table-alter",
       R"({"dbType":"mysql","table":"t","changes":[{"action":"drop","originalName":"a"}]})",
       "ALTER TABLE `t` DROP COLUMN `a`;"},
      {"/api/sql-preview/table-info", R"({"dbType":"mysql","table":"t","comment":"c"})",
       "ALTER TABLE `t` COMMENT = 'c';"},
      {"/api/sql-preview/table-info", R"({"dbType":"mysql","table":"t"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = server_->Post(c.path, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    auto answer = nlohmann::json::parse(r->body);
    // Comparing parsed JSON ignores key order but requires exactly the keys code and sql, so any
    // extra field fails the case.
    EXPECT_EQ(answer, (nlohmann::json{{"code", 200}, {"sql", c.sql}}));
  }
}

TEST_F(PreviewHttpTest, DecodingFailuresAnswer400) {
  // The valid object is followed by 2 MiB of blanks, so only the size of the body can make it fail
  // to decode.
  std::string over_cap = R"({"dbType":"mysql","table":"t"})" + std::string(2 * 1024 * 1024, ' ');
  struct Case {
    const char* name;
    std::string body;
    std::string error;
  };
  // All cases go to the object route. The first two fail while the body is read, the next two on
  // dbType and the last in the generator. Each must answer 400 with a lone error key.
  const Case cases[] = {
      {"two values", R"({"dbType":"mysql","table":"t"} {"dbType":"mysql"})",
       "请求格式不正确: 请求只能包含一个 JSON 对象"},
      {"over 2 MiB", over_cap, "请求格式不正确: http: request body too large"},
      {"missing dbType", R"({"table":"t","values":{}})", "dbType 参数不能为空"},
      {"sqlite", R"({"dbType":"sqlite3","table":"t"})", "不支持的数据库类型: sqlite3"},
      {"generator failure", R"({"dbType":"mysql","table":"t","action":"truncate"})",
       "不支持的对象操作: truncate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = server_->Post("/api/sql-preview/object", c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(nlohmann::json::parse(r->body), (nlohmann::json{{"error", c.error}}));
  }
}

TEST_F(PreviewHttpTest, NotJsonGetsTheReaderMessage) {
  auto r = server_->Post("/api/sql-preview/row-insert", "dbType=mysql");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  std::string error = nlohmann::json::parse(r->body)["error"];
  // rfind at position 0 tests only the prefix, since the rest of the message comes from the JSON
  // reader and is not fixed here.
  EXPECT_EQ(error.rfind("请求格式不正确: ", 0), 0u) << error;
}

}  // namespace
