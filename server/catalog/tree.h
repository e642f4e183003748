// The database lists and the object tree the workspace opens: tables and views of a MySQL
// database, schemas with their tables and views for PostgreSQL, tables with their columns for
// SQLite. Nodes are JSON objects with id, name, type and, by kind, database, schema, children.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.h"
#include "common/status.h"
#include "db/handle.h"

namespace catalog {

// True for information_schema, mysql, performance_schema and sys, in any case.
bool IsSystemDatabase(std::string_view name);

// MySQL: SHOW DATABASES without the system databases, in server order.
common::Result<std::vector<std::string>> ListMySQLDatabases(db::Handle& db);

// The children of one database (and schema): table nodes in byte-wise name order, then — only
// when there is a view — the "视图" divider and the view nodes in byte-wise name order. Ids are
// "<database>.<schema>.<type>.<name>", so an empty schema gives two dots in a row.
nlohmann::json BuildObjectTreeChildren(const std::string& database, const std::string& schema,
                                       std::vector<std::string> tables,
                                       std::vector<std::string> views);
// The children list of listed objects, with the database and schema of the objects (MySQL).
nlohmann::json BuildObjectTreeChildrenFromObjects(const std::string& database,
                                                  const std::vector<Object>& objects);
// One schema node per schema, in byte-wise name order, each with its children list.
nlohmann::json BuildPostgresSchemaTree(const std::string& database,
                                       const std::vector<Object>& objects);

// Every table of the SQLite file (sqlite_master entries of type table) with its columns as
// children ("<table>.<column>", "<column> (<declared type>)"), tables in byte-wise name order.
common::Result<nlohmann::json> BuildSQLiteTree(db::Handle& db);

}  // namespace catalog
