// The catalog endpoints against the test bed's MariaDB, on a fixture database with tables,
// views, composite, unique, FULLTEXT and HASH keys, a two-column foreign key, comments and names
// that need quoting.
#include "catalog_fixture.h"

namespace catalog_test {
namespace {

// Fixture for the MariaDB catalog tests: the suite set-up builds three scratch databases once, and
// every test posts requests made by On or Table to the one shared server process. The inherited
// tear-down drops all four names handed to OpenAdmin, including created_, which only the
// create-database test makes.
class MySQLCatalogTest : public DatabaseServerTest<common::DbKind::kMySQL> {
 protected:
  // OpenAdmin has to run first, because it starts the server and fills admin_. When the MySQL port
  // variable is unset it returns with admin_ still empty, so the early return below skips the
  // fixture script and SetUp then skips every test.
  static void SetUpTestSuite() {
    OpenAdmin(MySQLDSN(), {db_, views_db_, empty_db_, created_});
    if (!admin_) return;
    // The backquotes are added by hand, with no escaping. That works for db_, views_db_ and
    // empty_db_, whose names contain no backquote, but it would not work for created_.
    const std::string d = "`" + db_ + "`";
    // Each database is dropped before it is created, so a leftover from an earlier run that had
    // the same process id does not make CREATE DATABASE fail. RunAll stops at the first failing
    // statement, and the tests below then read whatever was built up to that point.
    RunAll(
        *admin_,
        {
            "DROP DATABASE IF EXISTS " + d,
            "DROP DATABASE IF EXISTS `" + views_db_ + "`",
            "DROP DATABASE IF EXISTS `" + empty_db_ + "`",
            "CREATE DATABASE " + d,
            "CREATE DATABASE `" + views_db_ + "`",
            "CREATE DATABASE `" + empty_db_ + "`",
            "CREATE TABLE " + d +
                ".`order` (id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY, "
                "email VARCHAR(40) NOT NULL, price DECIMAL(10,2) DEFAULT 1.50, "
                "state ENUM('a','b') NOT NULL DEFAULT 'a', body TEXT, "
                "code INT(10) UNSIGNED ZEROFILL COMMENT '编号', "
                "UNIQUE KEY uq_email (email), FULLTEXT KEY ft_body (body), KEY idx_price (price)) "
                "ENGINE=InnoDB COMMENT='订单'",
            "CREATE TABLE " + d +
                ".`my table` (a INT NOT NULL, b INT NOT NULL, "
                "`we\"ird``col` INT COMMENT 'c1', PRIMARY KEY (b, a))",
            "CREATE TABLE " + d +
                ".child (id INT PRIMARY KEY, pa INT, pb INT, "
                "CONSTRAINT fk_two FOREIGN KEY (pb, pa) REFERENCES `my table` (b, a) "
                "ON DELETE CASCADE)",
            "CREATE TABLE " + d + ".mem (k INT, KEY hk (k) USING HASH) ENGINE=MEMORY",
            "CREATE TABLE " + d +
                ".defaults (quoted VARCHAR(9) DEFAULT 'x', quote_inside VARCHAR(9) DEFAULT "
                "'it''s', empty VARCHAR(9) NOT NULL DEFAULT '', word VARCHAR(9) DEFAULT 'NULL', "
                "nullable VARCHAR(9), required VARCHAR(9) NOT NULL, "
                "stamp TIMESTAMP(3) NOT NULL DEFAULT CURRENT_TIMESTAMP(3), num INT DEFAULT 5, "
                "expr INT DEFAULT (1 + 2))",
            "CREATE TABLE " + d + ".Zeta (x INT)",
            "CREATE TABLE " + d + ".alpha (x INT)",
            "CREATE VIEW " + d + ".z_v AS SELECT 1 AS one",
            "CREATE VIEW " + d + ".c_v AS SELECT 2 AS two",
            "CREATE VIEW `" + views_db_ + "`.only_v AS SELECT 1 AS one",
        });
  }
  // A request on the fixture database.
  static json On(const std::string& database, json extra = json::object()) {
    // The DSN goes out Base64-encoded, the way the browser holds it. Tests pass an empty database
    // to ask about the server as a whole, or to check that the endpoint refuses one.
    json body = {
        {"dbType", "mysql"}, {"dsn", common::Base64Encode(MySQLDSN())}, {"database", database}};
    // update overwrites body's keys with those from extra. So extra can add table, operation or
    // indexName, and it could also replace dbType, dsn or database.
    body.update(extra);
    return body;
  }
  // Table("order") gives {"dbType":"mysql","dsn":<encoded>,"database":db_,"table":"order"}.
  static json Table(const std::string& table) { return On(db_, {{"table", table}}); }

  // Scratch appends the process id, so "tl_cat_my_" in process 4242 becomes "tl_cat_my_4242". This
  // keeps parallel test binaries from sharing a database.
  static inline const std::string db_ = Scratch("tl_cat_my_");
  static inline const std::string views_db_ = Scratch("tl_cat_myv_");
  static inline const std::string empty_db_ = Scratch("tl_cat_mye_");
  // This name holds a backquote, so the create-database endpoint has to escape it to succeed. It
  // is not created at set-up, but it is still listed for the drop at tear-down.
  static inline const std::string created_ = Scratch("tl_cat_my`new_");
};

// The fixture database must be listed, and none of the four system schemas may appear.
TEST_F(MySQLCatalogTest, DatabaseListsLeaveOutTheSystemDatabases) {
  Answer a = Post("/api/databases", On(""));
  ASSERT_EQ(a.status, 200) << a.raw;
  std::vector<std::string> names = a.body.get<std::vector<std::string>>();
  EXPECT_NE(std::find(names.begin(), names.end(), db_), names.end());
  for (const char* hidden : {"information_schema", "mysql", "performance_schema", "sys"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), hidden), names.end()) << hidden;
  }

  // /api/user-databases takes plain connection fields instead of a DSN. Its port is a JSON number
  // parsed from the environment text, and it must answer the same list under "databases".
  json form = {{"dbType", "mysql"},
               {"host", Env("TL_TEST_MYSQL_HOST")},
               {"port", std::stoi(Env("TL_TEST_MYSQL_PORT"))},
               {"username", Env("TL_TEST_MYSQL_USER")},
               {"password", Env("TL_TEST_MYSQL_PASSWORD")}};
  Answer user = Post("/api/user-databases", form);
  ASSERT_EQ(user.status, 200) << user.raw;
  EXPECT_EQ(user.body["databases"], a.body);

  // With a wrong password the endpoint answers 500 and passes on the server's own "Access denied"
  // text.
  form["password"] = "wrong";
  Answer refused = Post("/api/user-databases", form);
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.value("error", "").find("Access denied"), std::string::npos)
      << refused.raw;
  // The body here is the JSON string "[1]", not an object, and it must be refused with 400.
  EXPECT_EQ(Post("/api/user-databases", "[1]").status, 400);
}

// The expected order puts the tables first, in byte order, so "Zeta" comes before "alpha". Next
// comes a divider named 视图, then the views.
TEST_F(MySQLCatalogTest, StructureListsTablesThenTheDividerThenViews) {
  Answer a = Post("/api/database-structure", On(db_));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(Names(a.body), (std::vector<std::string>{"Zeta", "alpha", "child", "defaults", "mem",
                                                     "my table", "order", "视图", "c_v", "z_v"}));
  // An entry id is the database, "..table." and the table name. Views use "..view." and the
  // divider uses "..__views".
  EXPECT_EQ(
      a.body[0],
      (json{{"id", db_ + "..table.Zeta"}, {"name", "Zeta"}, {"type", "table"}, {"database", db_}}));
  EXPECT_EQ(a.body[7], (json{{"id", db_ + "..__views"}, {"name", "视图"}, {"type", "divider"}}));
  EXPECT_EQ(a.body[9]["id"], db_ + "..view.z_v");

  // A database that holds only views still gets the divider, ahead of them.
  Answer views = Post("/api/database-structure", On(views_db_));
  ASSERT_EQ(views.status, 200) << views.raw;
  EXPECT_EQ(Names(views.body), (std::vector<std::string>{"视图", "only_v"}));

  // A database with neither tables nor views answers an empty array, with no divider.
  Answer empty = Post("/api/database-structure", On(empty_db_));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, json::array());

  // An empty database name is an error here, 500, unlike the database list, which accepts one.
  Answer none = Post("/api/database-structure", On(""));
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.body, (json{{"error", "数据库不能为空"}}));
}

// Integer types keep their display width in column_type and also give it as column_length. Other
// types are split, so VARCHAR(40) gives "VARCHAR" and "40".
TEST_F(MySQLCatalogTest, TableStructureSplitsTypesAndReadsFlags) {
  Answer a = Post("/api/table-structure", Table("order"));
  ASSERT_EQ(a.status, 200) << a.raw;
  ASSERT_EQ(a.body["code"], 200);
  const json& cols = a.body["columns"];
  ASSERT_EQ(Names(cols, "column_name"),
            (std::vector<std::string>{"id", "email", "price", "state", "body", "code"}));
  // MariaDB writes the display width (int(10) unsigned), MySQL 8 does not (int unsigned).
  EXPECT_EQ(cols[0], (json{{"column_name", "id"},
                           {"column_type", "INT(10)"},
                           {"column_modifiers", {"UNSIGNED"}},
                           {"column_length", "10"},
                           {"is_primary_key", 1},
                           {"is_unique", 1},
                           {"is_not_null", 1},
                           {"is_auto_increment", 1},
                           {"default_value", nullptr},
                           {"comment", ""}}));
  EXPECT_EQ(cols[1]["column_type"], "VARCHAR");
  EXPECT_EQ(cols[1]["column_length"], "40");
  // column_modifiers is left out altogether when a column has none, rather than sent as an empty
  // list.
  EXPECT_FALSE(cols[1].contains("column_modifiers"));
  EXPECT_EQ(cols[1]["is_unique"], 1);
  EXPECT_EQ(cols[2]["column_length"], "10,2");
  EXPECT_EQ(cols[2]["default_value"], "1.50");
  EXPECT_EQ(cols[2]["is_not_null"], 0);
  EXPECT_EQ(cols[3]["column_type"], "ENUM");
  EXPECT_EQ(cols[3]["column_length"], "'a','b'");
  EXPECT_EQ(cols[4]["is_unique"], 0);  // a FULLTEXT key is not unique
  EXPECT_EQ(cols[5]["column_type"], "INT(10)");
  EXPECT_EQ(cols[5]["column_modifiers"], (json{"UNSIGNED", "ZEROFILL"}));
  EXPECT_EQ(cols[5]["comment"], "编号");

  Answer quoted = Post("/api/table-structure", Table("my table"));
  ASSERT_EQ(quoted.status, 200) << quoted.raw;
  EXPECT_EQ(Names(quoted.body["columns"], "column_name"),
            (std::vector<std::string>{"a", "b", "we\"ird`col"}));
  EXPECT_EQ(quoted.body["columns"][0]["is_primary_key"], 1);

  // An unknown table is not an error: it answers 200 with no columns.
  Answer missing = Post("/api/table-structure", Table("no_such_table"));
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body["columns"], json::array());
}

// A default is the server's own text, passed on unchanged. MariaDB quotes literals, writes a
// nullable column without a default as the text NULL (told apart from the string 'NULL') and
// functions in lower case; only a column that has no default at all reads as null. MySQL 8
// writes literals unquoted, so the two servers answer different texts for the same table.
TEST_F(MySQLCatalogTest, DefaultsAreTheServersOwnText) {
  Answer a = Post("/api/table-structure", Table("defaults"));
  ASSERT_EQ(a.status, 200) << a.raw;
  // The pairs follow the columns' declared order, because the loop below compares by position.
  const std::pair<std::string, json> expected[] = {{"quoted", "'x'"},
                                                   {"quote_inside", "'it''s'"},
                                                   {"empty", "''"},
                                                   {"word", "'NULL'"},
                                                   {"nullable", "NULL"},
                                                   {"required", nullptr},
                                                   {"stamp", "current_timestamp(3)"},
                                                   {"num", "5"},
                                                   {"expr", "(1 + 2)"}};
  const json& cols = a.body["columns"];
  // The sizes are checked first, so the loop cannot index past either list.
  ASSERT_EQ(cols.size(), std::size(expected)) << a.raw;
  for (size_t i = 0; i < cols.size(); ++i) {
    EXPECT_EQ(cols[i]["column_name"], expected[i].first);
    EXPECT_EQ(cols[i]["default_value"], expected[i].second) << expected[i].first;
  }
}

// The expected list is in name order (ft_body, idx_price, uq_email), not in declaration order. The
// primary key is absent.
TEST_F(MySQLCatalogTest, IndexesLeaveOutThePrimaryKeyAndClassTheRest) {
  Answer a = Post("/api/table-indexes", Table("order"));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["all_data"], (json{{{"name", "ft_body"},
                                       {"columns", {"body"}},
                                       {"status", "DISABLED"},
                                       {"size", "-"},
                                       {"indexClass", "FULLTEXT"},
                                       {"UNIQUE", false},
                                       {"IndexType", "FULLTEXT"}},
                                      {{"name", "idx_price"},
                                       {"columns", {"price"}},
                                       {"status", "ENABLED"},
                                       {"size", "-"},
                                       {"indexClass", "NormalIndex"},
                                       {"UNIQUE", false},
                                       {"IndexType", "BTREE"}},
                                      {{"name", "uq_email"},
                                       {"columns", {"email"}},
                                       {"status", "ENABLED"},
                                       {"size", "-"},
                                       {"indexClass", "UNIQUE"},
                                       {"UNIQUE", true},
                                       {"IndexType", "BTREE"}}}));

  // A HASH key on a MEMORY table is reported as HASH and, like the FULLTEXT key, as DISABLED.
  Answer hash = Post("/api/table-indexes", Table("mem"));
  ASSERT_EQ(hash.status, 200) << hash.raw;
  ASSERT_EQ(hash.body["all_data"].size(), 1u);
  EXPECT_EQ(hash.body["all_data"][0]["IndexType"], "HASH");
  EXPECT_EQ(hash.body["all_data"][0]["status"], "DISABLED");

  // Only the composite primary key: nothing left.
  Answer pk_only = Post("/api/table-indexes", Table("my table"));
  EXPECT_EQ(pk_only.body["all_data"], json::array());
  // An empty table name answers 200 with an empty list, not an error.
  Answer empty = Post("/api/table-indexes", Table(""));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body["all_data"], json::array());
}

// The columns come in key order, pb then pa, paired with b then a, not in column order. on_update
// is expected to be RESTRICT for the clause the CREATE TABLE leaves out.
TEST_F(MySQLCatalogTest, ForeignKeyOverTwoColumnsPairsThemInKeyOrder) {
  Answer a = Post("/api/table-foreign-keys", Table("child"));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["data"], (json{{{"name", "fk_two"},
                                   {"columns", {"pb", "pa"}},
                                   {"reference_schema", db_},
                                   {"reference_table", "my table"},
                                   {"reference_columns", {"b", "a"}},
                                   {"on_delete", "CASCADE"},
                                   {"on_update", "RESTRICT"}}}));
  // A table with no foreign key answers an empty data array.
  EXPECT_EQ(Post("/api/table-foreign-keys", Table("order")).body["data"], json::array());
}

TEST_F(MySQLCatalogTest, PrimaryKeyAndComment) {
  // The primary key of `my table` is listed in key order (b, a), not column order (a, b). A table
  // without one gives an empty columns array.
  Answer pk = Post("/api/table-primary-key", Table("my table"));
  ASSERT_EQ(pk.status, 200) << pk.raw;
  EXPECT_EQ(pk.body, (json{{"columns", {"b", "a"}}}));
  EXPECT_EQ(Post("/api/table-primary-key", Table("alpha")).body,
            (json{{"columns", json::array()}}));

  Answer comment = Post("/api/table-comment", Table("order"));
  ASSERT_EQ(comment.status, 200) << comment.raw;
  EXPECT_EQ(comment.body, (json{{"code", 200}, {"data", {{"comment", "订单"}}}}));
  // The comment endpoint, unlike table-structure, treats a missing table as an error. It passes on
  // the driver's no-rows text with status 500.
  Answer missing = Post("/api/table-comment", Table("no_such_table"));
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, (json{{"error", "sql: no rows in result set"}}));
}

TEST_F(MySQLCatalogTest, IndexOperationsQuoteTheTableName) {
  // The lambda captures this by reference to reach Post, and builds a request on `order` for the
  // given operation and index.
  auto op = [&](const char* operation, const char* index) {
    return Post("/api/index-operation",
                On(db_, {{"table", "order"}, {"operation", operation}, {"indexName", index}}));
  };
  for (const char* operation : {"disable", "enable"}) {
    Answer a = op(operation, "idx_price");
    EXPECT_EQ(a.status, 200) << operation << ": " << a.raw;
    EXPECT_EQ(a.body, (json{{"code", 200}, {"data", "操作执行成功"}}));
  }
  // The rebuild statement names no columns; the server's refusal is passed on.
  Answer rebuild = op("rebuild", "idx_price");
  EXPECT_EQ(rebuild.status, 500);
  // rfind with start position 0 only matches at the front, so this checks that the error starts
  // with the prefix.
  EXPECT_EQ(rebuild.body.value("error", "").rfind("执行操作失败: ", 0), 0u) << rebuild.raw;
}

// The answer must echo the encoded DSN unchanged, next to the name as given.
TEST_F(MySQLCatalogTest, CreateDatabaseQuotesTheNameAndKeepsTheDSN) {
  const std::string dsn = common::Base64Encode(MySQLDSN());
  Answer a = Post("/api/create-database",
                  {{"dbType", "mysql"}, {"dsn", dsn}, {"newDbArgs", {{"databaseName", created_}}}});
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body,
            (json{{"message", "数据库创建成功"}, {"databaseName", created_}, {"dsn", dsn}}));
  // The check reads the new database's character set through the admin handle, outside the
  // endpoint. It must be utf8mb4 with utf8mb4_general_ci.
  auto rows = admin_->Query(
      "SELECT DEFAULT_CHARACTER_SET_NAME, DEFAULT_COLLATION_NAME FROM information_schema.SCHEMATA "
      "WHERE SCHEMA_NAME = ?",
      {created_});
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->rows.size(), 1u);
  EXPECT_EQ(rows->rows[0][0].str(), "utf8mb4");
  EXPECT_EQ(rows->rows[0][1].str(), "utf8mb4_general_ci");

  Answer again =
      Post("/api/create-database",
           {{"dbType", "mysql"}, {"dsn", dsn}, {"newDbArgs", {{"databaseName", created_}}}});
  // Creating the same name again must fail with 500 and pass on the server's "exists" message.
  EXPECT_EQ(again.status, 500);
  EXPECT_NE(again.body.value("error", "").find("exists"), std::string::npos) << again.raw;

  // Plain connection values with the port as a JSON number; no dsn in the answer.
  Answer plain = Post("/api/create-database", {{"dbType", "mysql"},
                                               {"host", Env("TL_TEST_MYSQL_HOST")},
                                               {"port", std::stod(Env("TL_TEST_MYSQL_PORT")) + 0.9},
                                               {"username", Env("TL_TEST_MYSQL_USER")},
                                               {"password", Env("TL_TEST_MYSQL_PASSWORD")},
                                               {"newDbArgs", {{"databaseName", created_}}}});
  // The port was sent with a fraction added, so 3306 becomes 3306.9. This means the endpoint must
  // accept a non-integer JSON number for the port.
  EXPECT_EQ(plain.status, 500) << plain.raw;  // reached the server: the name is taken
  EXPECT_FALSE(plain.body.contains("dsn"));
}

// Every group must list at least one collation. A non-empty default must be one of its group's
// collations, and utf8mb4 must appear with utf8mb4_general_ci as its default.
TEST_F(MySQLCatalogTest, CollationsGroupEveryCharacterSet) {
  Answer a = Post("/api/database-collations", {{"dsn", common::Base64Encode(MySQLDSN())}});
  ASSERT_EQ(a.status, 200) << a.raw;
  ASSERT_TRUE(a.body.is_array());
  bool saw_utf8mb4 = false;
  for (const json& g : a.body) {
    EXPECT_FALSE(g["collation"].empty()) << g;
    const std::string def = g["default_collation"];
    if (!def.empty()) {
      EXPECT_NE(std::find(g["collation"].begin(), g["collation"].end(), def), g["collation"].end())
          << g;
    }
    if (g["character_set"] == "utf8mb4") {
      saw_utf8mb4 = true;
      EXPECT_EQ(def, "utf8mb4_general_ci");
    }
  }
  EXPECT_TRUE(saw_utf8mb4);
}

TEST_F(MySQLCatalogTest, DataTypesFollowThePoolsServerVersion) {
  // The pool of this DSN exists after any pooled request; MariaDB 10.11 counts as 10.11.
  ASSERT_EQ(Post("/api/databases", On(db_)).status, 200);
  Answer a = Post("/api/data-type", On(db_));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["dbType"], "mysql");
  // For this server's version the list holds 28 types, running from TINYINT, with a Chinese and an
  // English description, to JSON at index 27.
  ASSERT_EQ(a.body["data"].size(), 28u);
  EXPECT_EQ(a.body["data"][0],
            (json{{"key", "TINYINT"},
                  {"info", {{"zh", "小整数(-128~127)"}, {"en", "Small integer (-128~127)"}}}}));
  EXPECT_EQ(a.body["data"][27]["key"], "JSON");
}

}  // namespace
}  // namespace catalog_test
