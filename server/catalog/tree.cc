/*
 * Builds the JSON nodes of the workspace object tree. BuildObjectTreeChildren is the shared step:
 * the MySQL path reaches it with an empty schema, and the PostgreSQL path calls it once per schema
 * group. SQLite builds its own table-and-column tree by querying the handle directly. All name
 * ordering is plain std::string comparison.
 */
#include "catalog/tree.h"

#include <algorithm>
#include <map>

#include "catalog/row_reader.h"
#include "common/db_kind.h"
#include "common/strings.h"

namespace catalog {
namespace {

using nlohmann::json;

// The id joins four parts with dots, for example ("shop", "public", "table", "orders") gives
// "shop.public.table.orders"; the schema key is written only when the schema is non-empty.
json ObjectNode(const std::string& database, const std::string& schema, const char* type,
                const std::string& name) {
  json node = {{"id", database + "." + schema + "." + type + "." + name},
               {"name", name},
               {"type", type},
               {"database", database}};
  if (!schema.empty()) node["schema"] = schema;
  return node;
}

}  // namespace

bool IsSystemDatabase(std::string_view name) {
  std::string lower = common::ToLower(name);
  return lower == "information_schema" || lower == "mysql" || lower == "performance_schema" ||
         lower == "sys";
}

common::Result<std::vector<std::string>> ListMySQLDatabases(db::Handle& db) {
  auto names = FirstColumnTexts(db, "SHOW DATABASES");
  if (!names.ok()) return names;
  std::erase_if(*names, [](const std::string& name) { return IsSystemDatabase(name); });
  return names;
}

json BuildObjectTreeChildren(const std::string& database, const std::string& schema,
                             std::vector<std::string> tables, std::vector<std::string> views) {
  std::sort(tables.begin(), tables.end());
  std::sort(views.begin(), views.end());
  json out = json::array();
  for (const std::string& t : tables) out.push_back(ObjectNode(database, schema, "table", t));
  // Without views there is no divider at all.
  if (views.empty()) return out;
  // The divider id has no type segment: "<database>.<schema>.__views".
  out.push_back(
      {{"id", database + "." + schema + ".__views"}, {"name", "视图"}, {"type", "divider"}});
  for (const std::string& v : views) out.push_back(ObjectNode(database, schema, "view", v));
  return out;
}

json BuildObjectTreeChildrenFromObjects(const std::string& database,
                                        const std::vector<Object>& objects) {
  std::vector<std::string> tables, views;
  for (const Object& o : objects) {
    // Objects of any other type are dropped, and each object's schema is ignored because an empty
    // schema is passed on.
    if (o.type == "table") tables.push_back(o.name);
    if (o.type == "view") views.push_back(o.name);
  }
  return BuildObjectTreeChildren(database, "", std::move(tables), std::move(views));
}

json BuildPostgresSchemaTree(const std::string& database, const std::vector<Object>& objects) {
  struct Group {
    std::vector<std::string> tables, views;
  };
  std::map<std::string, Group> schemas;  // byte-wise ordered by name
  for (const Object& o : objects) {
    // operator[] creates a group for every schema seen, so a schema whose objects are neither
    // tables nor views still gets a node with empty children.
    Group& g = schemas[o.schema];
    if (o.type == "table") g.tables.push_back(o.name);
    if (o.type == "view") g.views.push_back(o.name);
  }
  json out = json::array();
  for (auto& [schema, g] : schemas) {
    // The schema node id is the bare schema name, without the database.
    out.push_back({{"id", schema},
                   {"name", schema},
                   {"type", "schema"},
                   {"database", database},
                   {"children", BuildObjectTreeChildren(database, schema, std::move(g.tables),
                                                        std::move(g.views))}});
  }
  return out;
}

common::Result<json> BuildSQLiteTree(db::Handle& db) {
  // Only type 'table' entries are listed, so views and indexes do not appear.
  auto names = db.Query("SELECT name FROM sqlite_master WHERE type='table'");
  if (!names.ok()) return names.status();
  std::vector<std::pair<std::string, json>> tables;
  for (const db::Row& row : names->rows) {
    RowReader r(row);
    std::string table = r.Text(0);
    if (!r.status().ok()) return r.status();
    auto cols = db.Query("PRAGMA table_info(" +
                         common::QuoteIdentifier(common::DbKind::kSQLite, table) + ")");
    if (!cols.ok()) return cols.status();
    json children = json::array();
    for (const db::Row& col : cols->rows) {
      RowReader c(col);
      // Reads the cid cell and discards the value.
      c.Int(0);
      std::string name = c.Text(1);
      std::string type = c.Text(2);
      if (!c.status().ok()) return c.status();
      // Column ids are "<table>.<column>" with no database part.
      children.push_back(
          {{"id", table + "." + name}, {"name", name + " (" + type + ")"}, {"type", "column"}});
    }
    tables.emplace_back(
        table,
        json{{"id", table}, {"name", table}, {"type", "table"}, {"children", std::move(children)}});
  }
  // stable_sort keeps the sqlite_master order among equal names.
  std::stable_sort(tables.begin(), tables.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  json out = json::array();
  for (auto& [name, node] : tables) out.push_back(std::move(node));
  return out;
}

}  // namespace catalog
