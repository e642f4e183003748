// The catalog endpoints against the test bed's PostgreSQL, on a fixture database with several
// schemas (one of views only), a table name in two schemas, a sequence-filled key, a unique
// index named like a key, a hash index, an index left invalid, a two-column foreign key,
// comments and names that need quoting.
#include "catalog_fixture.h"

namespace catalog_test {
namespace {

// Shares one scratch database, built once per suite, across every test here; no test writes to it
// except through the endpoints under test.
class PgCatalogTest : public DatabaseServerTest<common::DbKind::kPostgreSQL> {
 protected:
  // Drops any leftover copy, creates the database, then fills it through a pooled handle opened on
  // that database, because schemas and tables must be made inside it rather than in the admin
  // connection's own database.
  static void SetUpTestSuite() {
    OpenAdmin(PgDSN("postgres"), {db_, created_});
    // Without an admin handle nothing is built.
    if (!admin_) return;
    // WITH (FORCE) ends any sessions still on the old copy, so the drop cannot be blocked by
    // connections left over from an earlier run.
    RunAll(*admin_, {"DROP DATABASE IF EXISTS " + db_ + " WITH (FORCE)", "CREATE DATABASE " + db_});
    auto fixture = db::Open(common::DbKind::kPostgreSQL, PgDSN(db_), db::PoolSettings::Pooled());
    ASSERT_TRUE(fixture.ok());
    // public.dup is given two rows with v = 1 so the unique index built below fails. "Order Items"
    // declares its key as (b, a) so the tests can tell declared order from table order.
    // pk_orders_code is a unique index whose name looks like a key.
    RunAll(**fixture,
           {
               "CREATE SCHEMA audit; CREATE SCHEMA sales; CREATE SCHEMA only_views",
               "CREATE TABLE public.orders (id serial PRIMARY KEY, code varchar(64) NOT NULL, "
               "amount numeric(10,2), qty integer DEFAULT 5, note text, "
               "\"select\" character(3))",
               "COMMENT ON TABLE public.orders IS '订单表'; COMMENT ON COLUMN public.orders.note "
               "IS 'n'",
               "CREATE UNIQUE INDEX pk_orders_code ON public.orders (code)",
               "CREATE INDEX idx_hash ON public.orders USING hash (note)",
               "CREATE TABLE sales.orders (id int)",
               "CREATE TABLE audit.log (id int)",
               "CREATE TABLE public.\"Order Items\" (a int, b int, \"we\"\"ird\" int, PRIMARY KEY "
               "(b, a))",
               "CREATE TABLE public.child (id int PRIMARY KEY, ia int, ib int, CONSTRAINT fk_two "
               "FOREIGN KEY (ib, ia) REFERENCES public.\"Order Items\" (b, a) ON DELETE CASCADE)",
               "CREATE TABLE public.dup (v int); INSERT INTO public.dup VALUES (1), (1)",
               "CREATE VIEW only_views.v1 AS SELECT 1 AS one",
               "CREATE VIEW public.v_sales AS SELECT 1 AS one",
           });
    // A concurrent build that fails leaves its index behind, marked invalid.
    auto invalid = (*fixture)->Exec("CREATE UNIQUE INDEX CONCURRENTLY dup_v ON public.dup (v)");
    // The build fails on the duplicate rows, and PostgreSQL keeps dup_v in the catalog as an
    // invalid index. The indexes test reads it as DISABLED. EXPECT rather than ASSERT lets the
    // handle still be closed.
    EXPECT_FALSE(invalid.ok());
    (*fixture)->Close();
  }
  // Builds the base request body. The DSN names the quoted empty database '' and the real one goes
  // in "database". json::update replaces any keys that extra repeats.
  static json On(const std::string& database, json extra = json::object()) {
    json body = {{"dbType", "postgresql"},
                 {"dsn", common::Base64Encode(PgDSN("''"))},
                 {"database", database}};
    body.update(extra);
    return body;
  }
  // An empty schema is passed on as is. The table-structure test shows the server reading a blank
  // schema as public.
  static json Table(const std::string& table, const std::string& schema = "") {
    return On(db_, {{"table", table}, {"schema", schema}});
  }

  // created_ carries a double quote in its prefix, so creating it needs a quoted name. It stays
  // separate from db_ because the create-database test makes it.
  static inline const std::string db_ = Scratch("tl_cat_pg_");
  static inline const std::string created_ = Scratch("tl_cat_pg\"new_");
};

TEST_F(PgCatalogTest, DatabaseListsNameTheConnectedDatabaseOrAllOfThem) {
  // With a DSN, the answer is just the database the request names, not the server's full list.
  Answer a = Post("/api/databases", On(db_));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body, (json{db_}));

  // With separate fields and an empty database, the endpoint lists the server's databases.
  Answer user = Post("/api/user-databases", {{"dbType", "postgresql"},
                                             {"host", Env("TL_TEST_PG_HOST")},
                                             {"port", Env("TL_TEST_PG_PORT")},
                                             {"username", Env("TL_TEST_PG_USER")},
                                             {"password", Env("TL_TEST_PG_PASSWORD")},
                                             {"database", ""}});
  ASSERT_EQ(user.status, 200) << user.raw;
  std::vector<std::string> names = user.body["databases"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(names.begin(), names.end(), "postgres"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), db_), names.end());
  // Template databases are left out of the list.
  EXPECT_EQ(std::find(names.begin(), names.end(), "template1"), names.end());
}

TEST_F(PgCatalogTest, StructureGroupsSchemasInNameOrder) {
  Answer a = Post("/api/database-structure", On(db_));
  ASSERT_EQ(a.status, 200) << a.raw;
  // Schemas come back sorted by name, including only_views, which holds no tables.
  EXPECT_EQ(Names(a.body), (std::vector<std::string>{"audit", "only_views", "public", "sales"}));
  // audit holds no views, so it has no view group node. Table ids are database.schema.table.name,
  // and table nodes carry no children.
  EXPECT_EQ(a.body[0], (json{{"id", "audit"},
                             {"name", "audit"},
                             {"type", "schema"},
                             {"database", db_},
                             {"children",
                              {{{"id", db_ + ".audit.table.log"},
                                {"name", "log"},
                                {"type", "table"},
                                {"database", db_},
                                {"schema", "audit"}}}}}));
  // A schema with views gets a group node, labelled 视图 with id database.schema.__views. That node
  // comes after the tables, and the views follow it.
  EXPECT_EQ(Names(a.body[1]["children"]), (std::vector<std::string>{"视图", "v1"}));
  EXPECT_EQ(a.body[1]["children"][0]["id"], db_ + ".only_views.__views");
  // Tables are in byte order, so "Order Items" with its capital O sorts before the lowercase
  // names.
  EXPECT_EQ(Names(a.body[2]["children"]),
            (std::vector<std::string>{"Order Items", "child", "dup", "orders", "视图", "v_sales"}));
  // A view's id uses "view" where a table's uses "table".
  EXPECT_EQ(a.body[2]["children"][5]["id"], db_ + ".public.view.v_sales");
  // The second orders table gets its own id through its schema, so the two never clash.
  EXPECT_EQ(a.body[3]["children"][0]["id"], db_ + ".sales.table.orders");
}

TEST_F(PgCatalogTest, TableStructureOfTheSchemaAskedFor) {
  Answer a = Post("/api/table-structure", Table("orders"));
  ASSERT_EQ(a.status, 200) << a.raw;
  const json& cols = a.body["columns"];
  // Columns come in table-definition order, and the quoted "select" comes back as spelled.
  ASSERT_EQ(Names(cols, "column_name"),
            (std::vector<std::string>{"id", "code", "amount", "qty", "note", "select"}));
  // A sequence-filled key: key, unique, auto-increment, and no default shown.
  EXPECT_EQ(cols[0], (json{{"column_name", "id"},
                           {"column_type", "INTEGER"},
                           {"column_length", "0"},
                           {"is_primary_key", 1},
                           {"is_unique", 1},
                           {"is_not_null", 1},
                           {"is_auto_increment", 1},
                           {"default_value", nullptr},
                           {"comment", ""}}));
  // varchar is reported in its SQL-standard spelling, upper-cased, with the length in its own
  // field.
  EXPECT_EQ(cols[1]["column_type"], "CHARACTER VARYING");
  EXPECT_EQ(cols[1]["column_length"], "64");
  // code counts as unique through pk_orders_code, not through a constraint.
  EXPECT_EQ(cols[1]["is_unique"], 1);
  // For numeric, the length is "precision,scale": numeric(10,2) gives "10,2".
  EXPECT_EQ(cols[2]["column_length"], "10,2");
  // amount has no default, so the value is null rather than an empty string.
  EXPECT_EQ(cols[2]["default_value"], nullptr);
  // The default comes back as text, and a plain default does not mark a column as auto-increment.
  EXPECT_EQ(cols[3]["default_value"], "5");
  EXPECT_EQ(cols[3]["is_auto_increment"], 0);
  // text has no length, and "0" stands in for that.
  EXPECT_EQ(cols[4]["column_length"], "0");
  EXPECT_EQ(cols[4]["comment"], "n");
  // character(3) reports its fixed length "3".
  EXPECT_EQ(cols[5]["column_length"], "3");

  // Asking for sales gives that schema's one-column orders, not public's.
  Answer sales = Post("/api/table-structure", Table("orders", "sales"));
  ASSERT_EQ(sales.status, 200) << sales.raw;
  EXPECT_EQ(Names(sales.body["columns"], "column_name"), (std::vector<std::string>{"id"}));
  // A blank schema looks in public.
  Answer blank = Post("/api/table-structure", Table("orders", "  "));
  EXPECT_EQ(blank.body["columns"].size(), 6u);
  // A view answers like a table, with its select-list columns.
  Answer view = Post("/api/table-structure", Table("v_sales"));
  EXPECT_EQ(Names(view.body["columns"], "column_name"), (std::vector<std::string>{"one"}));
}

TEST_F(PgCatalogTest, IndexesClassKeysByNameAndShowInvalidOnesDisabled) {
  Answer a = Post("/api/table-indexes", Table("orders"));
  ASSERT_EQ(a.status, 200) << a.raw;
  // The index backing the serial primary key does not appear. pk_orders_code is classed PRIMARY
  // from its name alone, yet it keeps UNIQUE true and its btree type. Size is not measured and
  // shows "-".
  EXPECT_EQ(a.body["all_data"], (json{{{"name", "idx_hash"},
                                       {"columns", {"note"}},
                                       {"status", "ENABLED"},
                                       {"size", "-"},
                                       {"indexClass", "NormalIndex"},
                                       {"UNIQUE", false},
                                       {"IndexType", "hash"}},
                                      {{"name", "pk_orders_code"},
                                       {"columns", {"code"}},
                                       {"status", "ENABLED"},
                                       {"size", "-"},
                                       {"indexClass", "PRIMARY"},
                                       {"UNIQUE", true},
                                       {"IndexType", "btree"}}}));

  Answer dup = Post("/api/table-indexes", Table("dup"));
  ASSERT_EQ(dup.status, 200) << dup.raw;
  // The invalid dup_v is the only index on dup and comes back DISABLED, not dropped from the list.
  ASSERT_EQ(dup.body["all_data"].size(), 1u);
  EXPECT_EQ(dup.body["all_data"][0]["status"], "DISABLED");

  Answer composite = Post("/api/table-indexes", Table("Order Items"));
  // The only index on "Order Items" is its primary key's, and it is not listed, so the result is
  // an empty array.
  EXPECT_EQ(composite.body["all_data"], json::array());
}

TEST_F(PgCatalogTest, ForeignKeyPairsColumnsAndNamesItsRules) {
  Answer a = Post("/api/table-foreign-keys", Table("child"));
  ASSERT_EQ(a.status, 200) << a.raw;
  // Local and referenced columns keep the constraint's declared order: ib goes with b and ia with
  // a. on_update was never set and shows NO ACTION.
  EXPECT_EQ(a.body["data"], (json{{{"name", "fk_two"},
                                   {"columns", {"ib", "ia"}},
                                   {"reference_schema", "public"},
                                   {"reference_table", "Order Items"},
                                   {"reference_columns", {"b", "a"}},
                                   {"on_delete", "CASCADE"},
                                   {"on_update", "NO ACTION"}}}));
}

TEST_F(PgCatalogTest, PrimaryKeyAndCommentOnTheSearchPath) {
  // Key columns in table order; the name with capitals and a blank is found as spelled.
  Answer pk = Post("/api/table-primary-key", Table("Order Items"));
  ASSERT_EQ(pk.status, 200) << pk.raw;
  // The key was declared (b, a) but comes back (a, b).
  EXPECT_EQ(pk.body, (json{{"columns", {"a", "b"}}}));
  // A table with no key answers 200 with an empty list, not an error.
  EXPECT_EQ(Post("/api/table-primary-key", Table("dup")).body, (json{{"columns", json::array()}}));
  Answer missing = Post("/api/table-primary-key", Table("no_such_table"));
  // An unknown table is a 500 that carries the driver's own "does not exist" text.
  EXPECT_EQ(missing.status, 500);
  EXPECT_NE(missing.body.value("error", "").find("does not exist"), std::string::npos);

  Answer comment = Post("/api/table-comment", Table("orders"));
  ASSERT_EQ(comment.status, 200) << comment.raw;
  // This is the table comment set in the fixture, not a column comment.
  EXPECT_EQ(comment.body["data"]["comment"], "订单表");
  // A table without a comment gives an empty string.
  EXPECT_EQ(Post("/api/table-comment", Table("child")).body["data"]["comment"], "");
  // The schema of the request sets the search path, and so the current schema.
  EXPECT_EQ(Post("/api/table-comment", Table("log", "audit")).status, 200);
  // log lives only in audit. With no schema the search path is public, so the lookup fails with
  // 500.
  EXPECT_EQ(Post("/api/table-comment", Table("log")).status, 500);
}

TEST_F(PgCatalogTest, IndexOperationsRunAsBuilt) {
  // The index name and operation are the only inputs to the operation endpoint; the table is fixed
  // as orders.
  auto op = [&](const char* operation, const char* index) {
    return Post("/api/index-operation",
                On(db_, {{"table", "orders"}, {"operation", operation}, {"indexName", index}}));
  };
  Answer rebuild = op("rebuild", "idx_hash");
  EXPECT_EQ(rebuild.status, 200) << rebuild.raw;
  // PostgreSQL has no ALTER INDEX … DISABLE; its refusal is passed on.
  Answer disable = op("disable", "idx_hash");
  EXPECT_EQ(disable.status, 500);
  // rfind(prefix, 0) == 0 checks that the error starts with the endpoint's prefix, with the
  // driver's refusal after it.
  EXPECT_EQ(disable.body.value("error", "").rfind("执行操作失败: ", 0), 0u) << disable.raw;
}

TEST_F(PgCatalogTest, CreateDatabaseAnswersADSNForTheNewDatabase) {
  // Connects through the postgres database, since the new one does not exist yet.
  const std::string dsn = common::Base64Encode(PgDSN("postgres"));
  Answer a = Post("/api/create-database",
                  {{"dbType", "postgresql"},
                   {"dsn", dsn},
                   {"newDbArgs", {{"databaseName", created_}, {"characterSet", "latin1"}}}});
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body["message"], "数据库创建成功");
  EXPECT_EQ(a.body["databaseName"], created_);
  const std::string decoded = *common::Base64Decode(a.body["dsn"].get<std::string>());
  // The answer rebuilds the DSN from the test bed's connection values and puts the new name in
  // dbname, with a fixed sslmode and connect_timeout.
  EXPECT_EQ(decoded, "host=" + Env("TL_TEST_PG_HOST") + " port=" + Env("TL_TEST_PG_PORT") +
                         " user=" + Env("TL_TEST_PG_USER") +
                         " password=" + Env("TL_TEST_PG_PASSWORD") + " dbname=" + created_ +
                         " sslmode=disable connect_timeout=8");
  // The browser switches to that DSN: it reaches the new database.
  Answer list = Post("/api/databases", {{"dbType", "postgresql"}, {"dsn", a.body["dsn"]}});
  EXPECT_EQ(list.body, (json{created_})) << list.raw;

  // Collations always speak MySQL: a PostgreSQL DSN is not a MySQL one.
  Answer collations = Post("/api/database-collations", {{"dsn", dsn}});
  // No dbType is sent, and a PostgreSQL DSN fed to a MySQL parser may fail at either check, so
  // both statuses are accepted.
  EXPECT_TRUE(collations.status == 400 || collations.status == 500) << collations.raw;
}

TEST_F(PgCatalogTest, DataTypesOfTheKind) {
  // This first call opens a pool for the DSN, so the data-type answer below can draw on a live
  // connection.
  ASSERT_EQ(Post("/api/databases", On(db_)).status, 200);
  Answer a = Post("/api/data-type", On(db_));
  ASSERT_EQ(a.status, 200) << a.raw;
  // The PostgreSQL catalog has 19 entries; entry 17 is JSONB, with a Chinese description.
  ASSERT_EQ(a.body["data"].size(), 19u);
  EXPECT_EQ(a.body["data"][17]["key"], "JSONB");
  EXPECT_EQ(a.body["data"][17]["info"]["zh"], "二进制 JSON（9.4+）");
}

}  // namespace
}  // namespace catalog_test
