// The pure parts of the catalog module: provider choice, ordering, the decoding of server
// values, tree nodes, statements built from names, creation DSNs and the type catalog.
#include <gtest/gtest.h>

#include "catalog/create_database.h"
#include "catalog/data_types.h"
#include "catalog/provider.h"
#include "catalog/table_details.h"
#include "catalog/tree.h"
#include "common/crypto.h"

namespace catalog {
namespace {

using nlohmann::json;

// Each case names the provider class expected back, if any, and dynamic_cast on the owned pointer
// checks the concrete type. Matching ignores surrounding whitespace and letter case, as "MySQL"
// and " postgresql\t" show. A refused kind is echoed in the message exactly as passed, so the two
// spaces around " Oracle " stay in the text.
TEST(NewProvider, TrimsAndFoldsTheKindButRefusesOthersAsPassed) {
  struct Case {
    const char* kind;
    bool mysql, postgres;
    const char* error;
  };
  const Case cases[] = {
      {"MySQL", true, false, nullptr},
      {" postgresql\t", false, true, nullptr},
      {"sqlite3", false, false, "不支持的数据库类型: sqlite3"},
      {" Oracle ", false, false, "不支持的数据库类型:  Oracle "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    auto p = NewProvider(std::string_view(c.kind));
    // Error cases stop here because p holds no provider to cast.
    if (c.error) {
      ASSERT_FALSE(p.ok());
      EXPECT_EQ(p.status().message(), c.error);
      continue;
    }
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(dynamic_cast<MySQLProvider*>(p->get()) != nullptr, c.mysql);
    EXPECT_EQ(dynamic_cast<PostgreSQLProvider*>(p->get()) != nullptr, c.postgres);
  }
}

// Every table comes before every view or materialized view, and names compare byte-wise: "Zeta"
// sorts ahead of "alpha" because uppercase bytes are smaller. Schema is not a sort key. The two
// "orders" tables keep their input order, sales before public, although "public" < "sales", so the
// sort must be stable.
TEST(SortObjects, TablesThenViewsByteWiseAndStableForEqualNames) {
  std::vector<Object> objects = {
      {"", "s1", "z", "table"},   {"", "", "b_view", "view"}, {"", "sales", "orders", "table"},
      {"", "", "alpha", "table"}, {"", "", "Zeta", "table"},  {"", "public", "orders", "table"},
      {"", "", "m", "matview"}};
  SortObjects(objects);
  std::vector<std::string> got;
  // The schema prefix tells the two "orders" rows apart; objects without a schema show as ".name".
  for (const Object& o : objects) got.push_back(o.schema + "." + o.name);
  EXPECT_EQ(got, (std::vector<std::string>{".Zeta", ".alpha", "sales.orders", "public.orders",
                                           "s1.z", ".b_view", ".m"}));
}

TEST(ServerValues, DefaultsRulesArraysAndConcatenations) {
  // A null server value gives nullopt, not an empty string. Bytes, text and integers all come back
  // as their text form.
  EXPECT_EQ(NormalizeDefaultValue(db::Value()), std::nullopt);
  EXPECT_EQ(NormalizeDefaultValue(db::Value::Bytes("1.50")), "1.50");
  EXPECT_EQ(NormalizeDefaultValue(db::Value("CURRENT_TIMESTAMP")), "CURRENT_TIMESTAMP");
  EXPECT_EQ(NormalizeDefaultValue(db::Value(42)), "42");

  // Single-letter codes map to rule names regardless of case ("D"). An unknown letter and a full
  // word come back uppercased ("x" gives "X", "cascade" gives "CASCADE"), and the empty code stays
  // empty.
  const std::pair<const char*, const char*> rules[] = {
      {"a", "NO ACTION"}, {"c", "CASCADE"}, {"D", "SET DEFAULT"},   {"n", "SET NULL"},
      {"r", "RESTRICT"},  {"x", "X"},       {"cascade", "CASCADE"}, {"", ""}};
  for (auto [code, want] : rules) EXPECT_EQ(PostgresRuleName(code), want) << code;

  // Elements split at commas outside quotes. A double-quoted element may hold commas, blanks, and
  // backslash-escaped quotes or backslashes. Quoting turns "NULL" and "" into ordinary strings.
  const std::pair<const char*, std::vector<std::string>> arrays[] = {
      {"{}", {}},
      {"{a}", {"a"}},
      {"{b,a}", {"b", "a"}},
      {R"({"Order Items","we\"ird","a\\b",x})", {"Order Items", "we\"ird", "a\\b", "x"}},
      {R"({"NULL",""})", {"NULL", ""}},
  };
  for (const auto& [text, want] : arrays) {
    auto got = DecodePostgresTextArray(text);
    ASSERT_TRUE(got.ok()) << text;
    EXPECT_EQ(*got, want) << text;
  }
  // Refused: empty text, missing or unbalanced braces, an unquoted NULL, an unterminated quote, an
  // empty element between commas, and a nested array.
  for (const char* bad : {"", "a,b", "{a", "{NULL}", "{\"a}", "{a,,b}", "{{a}}"}) {
    EXPECT_FALSE(DecodePostgresTextArray(bad).ok()) << bad;
  }

  // Empty input yields no parts rather than one empty string; otherwise the parts keep their
  // order.
  EXPECT_EQ(SplitConcatenated(""), std::vector<std::string>{});
  EXPECT_EQ(SplitConcatenated("pb,pa"), (std::vector<std::string>{"pb", "pa"}));
}

TEST(ObjectTree, ChildrenAndSchemas) {
  // With no tables and no views the result is an empty array, not a lone divider.
  EXPECT_EQ(BuildObjectTreeChildren("shop", "", {}, {}), json::array());
  // A divider node comes first, then one node per view sorted by name (c_v before z_v). Each id
  // joins database, schema, kind and name with dots; the empty schema produces "..".
  json only_views = BuildObjectTreeChildren("shop", "", {}, {"z_v", "c_v"});
  EXPECT_EQ(
      only_views,
      (json{{{"id", "shop..__views"}, {"name", "视图"}, {"type", "divider"}},
            {{"id", "shop..view.c_v"}, {"name", "c_v"}, {"type", "view"}, {"database", "shop"}},
            {{"id", "shop..view.z_v"}, {"name", "z_v"}, {"type", "view"}, {"database", "shop"}}}));

  // Schema nodes are sorted, so "audit" comes first whatever the input order. Under public the
  // view is the second child, behind the divider seen in the views-only case, and it also carries
  // the schema field.
  json tree = BuildPostgresSchemaTree(
      "crm", {{"crm", "public", "v_sales", "view"}, {"crm", "audit", "log", "table"}});
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0]["id"], "audit");
  EXPECT_EQ(tree[1]["children"][1], (json{{"id", "crm.public.view.v_sales"},
                                          {"name", "v_sales"},
                                          {"type", "view"},
                                          {"database", "crm"},
                                          {"schema", "public"}}));
  EXPECT_EQ(BuildPostgresSchemaTree("crm", {}), json::array());

  // The system-database check ignores case but matches whole names only, so a longer name such as
  // MySQL_Archive counts as user data.
  for (const char* hidden : {"information_schema", "MySQL", "Performance_Schema", "SYS"}) {
    EXPECT_TRUE(IsSystemDatabase(hidden)) << hidden;
  }
  EXPECT_FALSE(IsSystemDatabase("MySQL_Archive"));
}

// Names are quoted as identifiers in each dialect: MySQL doubles backticks and PostgreSQL doubles
// double quotes. A reserved word like "order", or a name holding the quote character, therefore
// stays one identifier.
TEST(Statements, NamesAreQuotedIdentifiers) {
  using common::DbKind;
  struct Case {
    DbKind kind;
    const char* op;
    const char* table;
    const char* index;
    const char* want;  // or the failure
    bool ok;
  };
  // MySQL rebuild drops and re-adds the index in one ALTER, and the PostgreSQL statements name
  // only the index, never the table. Operation names match case-sensitively ("Enable" fails), and
  // SQLite is refused.
  const Case cases[] = {
      {DbKind::kMySQL, "disable", "order", "ix", "ALTER TABLE `order` DISABLE KEYS", true},
      {DbKind::kMySQL, "enable", "a`b", "ix", "ALTER TABLE `a``b` ENABLE KEYS", true},
      {DbKind::kMySQL, "rebuild", "t", "i`x", "ALTER TABLE `t` DROP INDEX `i``x`, ADD INDEX `i``x`",
       true},
      {DbKind::kPostgreSQL, "enable", "t", "my \"ix\"", "ALTER INDEX \"my \"\"ix\"\"\" ENABLE",
       true},
      {DbKind::kPostgreSQL, "disable", "t", "ix", "ALTER INDEX \"ix\" DISABLE", true},
      {DbKind::kPostgreSQL, "rebuild", "t", "ix", "REINDEX INDEX \"ix\"", true},
      {DbKind::kMySQL, "Enable", "t", "ix", "不支持的操作类型", false},
      {DbKind::kSQLite, "enable", "t", "ix", "不支持的数据库类型", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto sql = IndexOperationSQL(c.kind, c.op, c.table, c.index);
    ASSERT_EQ(sql.ok(), c.ok);
    // A success is compared by its SQL and a failure by its status message, both held in want.
    EXPECT_EQ(c.ok ? *sql : sql.status().message(), c.want);
  }
  // MySQL quotes the name, character set and collation. The PostgreSQL statement carries only the
  // quoted name and ignores the encoding and collation passed in.
  EXPECT_EQ(CreateDatabaseSQL(DbKind::kMySQL, "sh`op", "utf8mb4", "utf8mb4_general_ci"),
            "CREATE DATABASE `sh``op` CHARACTER SET `utf8mb4` COLLATE `utf8mb4_general_ci`");
  EXPECT_EQ(CreateDatabaseSQL(DbKind::kPostgreSQL, "a\"b", "latin1", "x"),
            "CREATE DATABASE \"a\"\"b\"");
}

// For MySQL the type is uppercased and keeps its length, while trailing unsigned/zerofill words
// move into column_modifiers. is_not_null is the number 1, not a JSON boolean.
TEST(ColumnInfo, SplitsTheTypeWithTheDesignersTable) {
  Column c{"n", "int(10) unsigned zerofill", "10", false, false, true, false, "0", ""};
  json info = ColumnInfoJson(common::DbKind::kMySQL, c);
  EXPECT_EQ(info["column_type"], "INT(10)");
  EXPECT_EQ(info["column_modifiers"], (json{"UNSIGNED", "ZEROFILL"}));
  EXPECT_EQ(info["default_value"], "0");
  EXPECT_EQ(info["is_not_null"], 1);
  // For PostgreSQL the length "(64)" is dropped from the type and no column_modifiers key is
  // written. A nullopt default becomes JSON null.
  json pg = ColumnInfoJson(
      common::DbKind::kPostgreSQL,
      Column{"c", "character varying(64)", "64", false, false, false, false, std::nullopt, ""});
  EXPECT_EQ(pg["column_type"], "CHARACTER VARYING");
  EXPECT_FALSE(pg.contains("column_modifiers"));
  EXPECT_EQ(pg["default_value"], nullptr);
}

TEST(CreationConnection, PortValuesAndCreatedDSNs) {
  // Integers and numeric strings pass, and a fraction is truncated (3306.9 gives "3306"). Blank
  // strings, booleans, null and a missing key all give nullopt.
  const std::pair<json, std::optional<std::string>> ports[] = {
      {json{{"port", 3306}}, "3306"},       {json{{"port", 3306.9}}, "3306"},
      {json{{"port", "5432"}}, "5432"},     {json{{"port", " "}}, std::nullopt},
      {json{{"port", true}}, std::nullopt}, {json{{"port", nullptr}}, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& [body, want] : ports) EXPECT_EQ(PortStringValue(body), want) << body;

  const std::string pg = "host=h port=5432 user=u password='p w' dbname=postgres sslmode=disable";
  // The request carries the DSN base64-encoded and the result comes back encoded too, hence each
  // Base64Decode below.
  json req = {{"dsn", common::Base64Encode(pg)}};
  // Only the dbname value changes. Other keys keep their order, and the quoted password stays one
  // value.
  EXPECT_EQ(
      *common::Base64Decode(*MakeCreatedDatabaseDSN(req, common::DbKind::kPostgreSQL, "shop")),
      "host=h port=5432 user=u password='p w' dbname=shop sslmode=disable");
  // A name that would end the value early is quoted, so it cannot add a key.
  EXPECT_EQ(*common::Base64Decode(
                *MakeCreatedDatabaseDSN(req, common::DbKind::kPostgreSQL, "x sslmode=require")),
            "host=h port=5432 user=u password='p w' dbname='x sslmode=require' sslmode=disable");
  // When the source has no dbname key, one is appended at the end.
  json no_dbname = {{"dsn", common::Base64Encode("host=h")}};
  EXPECT_EQ(
      *common::Base64Decode(*MakeCreatedDatabaseDSN(no_dbname, common::DbKind::kPostgreSQL, "n")),
      "host=h dbname=n");
  json my = {{"dsn", common::Base64Encode("u:p@tcp(h:1)/?multiStatements=true")}};
  // A MySQL DSN comes back exactly as sent, still encoded; the new name is not written into it.
  EXPECT_EQ(MakeCreatedDatabaseDSN(my, common::DbKind::kMySQL, "n"), my["dsn"].get<std::string>());
  // A missing dsn field, or one that does not decode, gives nullopt.
  EXPECT_EQ(MakeCreatedDatabaseDSN(json::object(), common::DbKind::kMySQL, "n"), std::nullopt);
  EXPECT_EQ(MakeCreatedDatabaseDSN({{"dsn", "%%"}}, common::DbKind::kMySQL, "n"), std::nullopt);
}

// Version {0,0} (unknown) gets the full list. MySQL below 5.7 loses JSON (28 becomes 27),
// PostgreSQL below 9.4 loses JSONB (19 becomes 18), and SQLite gets no types at all.
TEST(DataTypes, VersionsLeaveOutWhatTheServerLacks) {
  using common::DbKind;
  struct Case {
    DbKind kind;
    connection::DbVersion version;
    size_t size;
    const char* last_or_missing;
    bool present;
  };
  const Case cases[] = {
      {DbKind::kMySQL, {0, 0}, 28, "JSON", true},
      {DbKind::kMySQL, {5, 6}, 27, "JSON", false},
      {DbKind::kMySQL, {5, 7}, 28, "JSON", true},
      {DbKind::kMySQL, {8, 0}, 28, "JSON", true},
      {DbKind::kMySQL, {4, 9}, 27, "JSON", false},
      {DbKind::kPostgreSQL, {9, 3}, 18, "JSONB", false},
      {DbKind::kPostgreSQL, {9, 4}, 19, "JSONB", true},
      {DbKind::kPostgreSQL, {16, 2}, 19, "JSONB", true},
      {DbKind::kSQLite, {3, 45}, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version.major) + "." + std::to_string(c.version.minor));
    auto types = DataTypesFor(c.kind, c.version);
    EXPECT_EQ(types.size(), c.size);
    bool found = false;
    // The whole list is scanned, so a key anywhere in it counts, not only the last entry.
    for (const DataTypeInfo& t : types) found |= t.key == c.last_or_missing;
    EXPECT_EQ(found, c.present);
  }
  // DataTypeCatalog is the unfiltered list, and these checks depend on its fixed order: first and
  // last MySQL entries and the fifth PostgreSQL entry.
  EXPECT_EQ(DataTypeCatalog(DbKind::kMySQL).front().key, "TINYINT");
  EXPECT_EQ(DataTypeCatalog(DbKind::kMySQL).back().zh, "JSON 数据（5.7+）");
  EXPECT_EQ(DataTypeCatalog(DbKind::kPostgreSQL)[4].key, "DOUBLE PRECISION");
}

}  // namespace
}  // namespace catalog
