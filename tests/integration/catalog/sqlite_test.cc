// The catalog endpoints on a SQLite file, and the request checks every catalog endpoint makes
// before it reaches a database.
#include "catalog_fixture.h"

namespace catalog_test {
namespace {

// Builds one SQLite file in a temporary directory per suite, next to the test server, and points
// every request at it through a base64 DSN of the file path.
class SQLiteCatalogTest : public ServerTest {
 protected:
  static void SetUpTestSuite() {
    // The server starts before the file exists; SetUp fails each test if it did not become ready.
    SetUpServer();
    dir_ = std::make_unique<testing_support::TempDir>();
    path_ = dir_->path() + "/cat.db";
    auto h = db::Open(common::DbKind::kSQLite, path_, db::PoolSettings::Pooled());
    ASSERT_TRUE(h.ok());
    // Column b has no declared type. The quoted name with doubled quotes becomes my "t". pk
    // declares its key as (b, a). AUTOINCREMENT makes SQLite add sqlite_sequence, which the tree
    // then lists.
    RunAll(**h, {"CREATE TABLE t (a INTEGER, b)", "CREATE TABLE \"my \"\"t\"\"\" (x TEXT)",
                 "CREATE TABLE pk (a INT, b INT, PRIMARY KEY (b, a))",
                 "CREATE TABLE auto (id INTEGER PRIMARY KEY AUTOINCREMENT)",
                 "CREATE VIEW v AS SELECT 1", "CREATE INDEX ix ON t (a)"});
    (*h)->Close();
  }
  // The server stops before the temporary directory and its file are removed.
  static void TearDownTestSuite() {
    TearDownServer();
    dir_.reset();
  }
  void SetUp() override { ASSERT_TRUE(server_ && server_->ready()); }

  // The DSN of a SQLite request is the file path itself, base64-encoded; extra keys are merged
  // over the base.
  static json On(json extra = json::object()) {
    json body = {{"dbType", "sqlite3"}, {"dsn", common::Base64Encode(path_)}};
    body.update(extra);
    return body;
  }

  static inline std::unique_ptr<testing_support::TempDir> dir_;
  static inline std::string path_;
};

TEST_F(SQLiteCatalogTest, TreeListsTablesWithTheirColumns) {
  // The database field plays no part for SQLite.
  Answer a = Post("/api/database-structure", On({{"database", "ignored"}}));
  ASSERT_EQ(a.status, 200) << a.raw;
  // Tables come back in name order, including sqlite_sequence; view v is left out of the tree.
  EXPECT_EQ(Names(a.body),
            (std::vector<std::string>{"auto", "my \"t\"", "pk", "sqlite_sequence", "t"}));
  // Each column node is named "name (TYPE)". An untyped column gives empty parentheses, "b ()".
  // Ids are table.column, with no database or schema keys.
  EXPECT_EQ(a.body[4], (json{{"id", "t"},
                             {"name", "t"},
                             {"type", "table"},
                             {"children",
                              {{{"id", "t.a"}, {"name", "a (INTEGER)"}, {"type", "column"}},
                               {{"id", "t.b"}, {"name", "b ()"}, {"type", "column"}}}}}));
  EXPECT_EQ(a.body[1]["children"][0]["name"], "x (TEXT)");

  Answer dbs = Post("/api/databases", On());
  // The only "database" listed is the file path.
  EXPECT_EQ(dbs.body, (json{path_}));
  // Any name is accepted for a switch on SQLite.
  Answer use = Post("/api/use-database", On({{"database", "x"}}));
  EXPECT_EQ(use.status, 200);
}

TEST_F(SQLiteCatalogTest, PrimaryKeyIsTheFirstKeyColumnAlone) {
  Answer a = Post("/api/table-primary-key", On({{"database", "main"}, {"table", "pk"}}));
  ASSERT_EQ(a.status, 200) << a.raw;
  // Only the first key column in declared order is returned: (b, a) gives just b.
  EXPECT_EQ(a.body, (json{{"columns", {"b"}}}));
  Answer none = Post("/api/table-primary-key", On({{"database", "main"}, {"table", "nothing"}}));
  // A missing table gives an empty list with 200, where PostgreSQL answers 500.
  EXPECT_EQ(none.body, (json{{"columns", json::array()}}));
}

// Every check that answers before a catalog query runs, as (route, body) → (status, error).
TEST_F(SQLiteCatalogTest, RequestChecksAnswerBeforeAnyQuery) {
  // With database and table present, this body passes every format check, so any refusal comes
  // from the kind.
  const json t = {{"database", "main"}, {"table", "t"}};
  struct Case {
    const char* route;
    json body;
    int status;
    const char* error;  // nullptr: an empty body
  };
  // The first five cases refuse SQLite for endpoints that serve only server databases. The cases
  // after them show format checks on table and database, then absent fields answered 500 with an
  // empty body. create-database checks in order: dbType, newDbArgs as an object, a string
  // databaseName, the kind, username, password, host, then port. An empty password still counts as
  // present. data-type accepts only lower-case server kinds.
  const Case cases[] = {
      {"/api/table-structure", On(t), 400, "不支持的数据库类型"},
      {"/api/table-indexes", On(t), 400, "不支持的数据库类型"},
      {"/api/table-foreign-keys", On(t), 400, "不支持的数据库类型"},
      {"/api/table-comment", On(t), 400, "不支持的数据库类型"},
      {"/api/index-operation", On({{"table", "t"}, {"indexName", "ix"}, {"operation", "enable"}}),
       400, "不支持的数据库类型"},
      {"/api/table-structure", On({{"database", "main"}}), 400, "table 参数格式不正确"},
      {"/api/table-structure", On({{"table", "t"}, {"database", " "}}), 400,
       "database 参数格式不正确"},
      {"/api/table-primary-key", On({{"database", "main"}, {"table", 5}}), 400,
       "table 参数格式不正确"},
      {"/api/table-indexes", On({{"database", "main"}}), 500, nullptr},
      {"/api/table-foreign-keys", On({{"table", "t"}}), 500, nullptr},
      {"/api/index-operation", On({{"indexName", "ix"}}), 500, nullptr},
      {"/api/index-operation", On({{"table", "t"}, {"indexName", ""}}), 400,
       "索引名称和表名不能为空"},
      {"/api/index-operation", On({{"table", ""}, {"indexName", "ix"}}), 400,
       "索引名称和表名不能为空"},
      {"/api/use-database", On(), 500, nullptr},
      {"/api/database-structure", {{"dbType", "sqlite3"}, {"dsn", " "}}, 400, "dsn 参数格式不正确"},
      {"/api/user-databases",
       {{"dbType", "sqlite3"}, {"database", path_}},
       400,
       "不支持的数据库类型"},
      {"/api/user-databases", {{"dbType", "sqlite3"}}, 500, "数据库连接信息不完整"},
      {"/api/user-databases", {{"dbType", "MySQL"}}, 500, "不支持的数据库类型"},
      {"/api/create-database", {{"newDbArgs", {{"databaseName", "x"}}}}, 400, "缺少数据库类型参数"},
      {"/api/create-database", {{"dbType", "mysql"}, {"newDbArgs", "x"}}, 400, "缺少新数据库参数"},
      {"/api/create-database",
       {{"dbType", "mysql"}, {"newDbArgs", {{"databaseName", 5}}}},
       400,
       "缺少数据库名称参数"},
      {"/api/create-database",
       {{"dbType", "sqlite3"},
        {"dsn", common::Base64Encode(path_)},
        {"newDbArgs", {{"databaseName", "x"}}}},
       400,
       "不支持的数据库类型"},
      {"/api/create-database",
       {{"dbType", "mysql"}, {"newDbArgs", {{"databaseName", "x"}}}, {"host", "h"}, {"port", 1}},
       400,
       "缺少用户名参数"},
      {"/api/create-database",
       {{"dbType", "mysql"},
        {"newDbArgs", {{"databaseName", "x"}}},
        {"username", "u"},
        {"host", "h"},
        {"port", 1}},
       400,
       "缺少密码参数"},
      {"/api/create-database",
       {{"dbType", "mysql"},
        {"newDbArgs", {{"databaseName", "x"}}},
        {"username", "u"},
        {"password", ""},
        {"port", 1}},
       400,
       "缺少主机参数"},
      {"/api/create-database",
       {{"dbType", "mysql"},
        {"newDbArgs", {{"databaseName", "x"}}},
        {"username", "u"},
        {"password", ""},
        {"host", "h"},
        {"port", true}},
       400,
       "端口参数格式不正确"},
      {"/api/database-collations",
       {{"username", "u"}, {"password", ""}, {"host", "h"}},
       400,
       "端口参数格式不正确"},
      {"/api/data-type", {{"dbType", "MySQL"}}, 400, "不支持的数据库类型"},
      {"/api/data-type", {{"dbType", "sqlite3"}}, 400, "不支持的数据库类型"},
      {"/api/data-type", json::object(), 400, "不支持的数据库类型"},
  };
  for (const Case& c : cases) {
    // Each failure is tagged with its route and body, since the cases share one loop.
    SCOPED_TRACE(std::string(c.route) + " " + c.body.dump());
    Answer a = Post(c.route, c.body);
    EXPECT_EQ(a.status, c.status) << a.raw;
    if (c.error) {
      EXPECT_EQ(a.body, (json{{"error", c.error}}));
    } else {
      // These cases expect a bare status with nothing written.
      EXPECT_EQ(a.raw, "");
    }
  }
  // A body that is not a JSON object.
  for (const char* route : {"/api/create-database", "/api/database-collations", "/api/data-type",
                            "/api/user-databases"}) {
    // The raw text "[]" is sent directly, because it is valid JSON but not an object.
    auto r = server_->Post(route, "[]");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << route;
  }
  Answer bad_base64 =
      Post("/api/create-database",
           {{"dbType", "mysql"}, {"dsn", "%%%"}, {"newDbArgs", {{"databaseName", "x"}}}});
  EXPECT_EQ(bad_base64.status, 400);
  // Here a bad DSN is a 400, where use-database answers 500.
  EXPECT_EQ(bad_base64.body.value("error", "").rfind("DSN解码失败: ", 0), 0u) << bad_base64.raw;
}

TEST_F(SQLiteCatalogTest, DataTypesWithoutAConnectionAreTheWholeCatalog) {
  Answer my = Post("/api/data-type", {{"dbType", "mysql"}});
  ASSERT_EQ(my.status, 200) << my.raw;
  // With no DSN at all, the full MySQL list of 28 entries comes back, and dbType is echoed.
  EXPECT_EQ(my.body["data"].size(), 28u);
  EXPECT_EQ(my.body["dbType"], "mysql");
  // A dsn that does not decode, or has no pool, gives no version.
  Answer pg = Post("/api/data-type", {{"dbType", "postgresql"}, {"dsn", "%%%"}});
  // Only the size of the PostgreSQL list is checked; the status is not.
  EXPECT_EQ(pg.body["data"].size(), 19u);
}

}  // namespace
}  // namespace catalog_test
