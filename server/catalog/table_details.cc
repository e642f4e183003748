/*
 * Turns catalog records (columns, indexes, foreign keys) into the JSON entries of the structure
 * answers, and reads a table's primary-key columns and comment with one query per database kind.
 * The JSON builders only reshape their input and touch no connection. The two readers run
 * parameterized queries through the db::Handle and return failures as Status values.
 * IndexOperationSQL only builds statement text and runs nothing.
 */
#include "catalog/table_details.h"

#include "catalog/row_reader.h"
#include "common/strings.h"
#include "preview/column_type.h"

namespace catalog {
namespace {

using nlohmann::json;

// The failure text of a single-row read that finds no row ("sql: no rows in result set"); the
// browser shows it as it is.
constexpr char kNoRows[] = "sql: no rows in result set";

}  // namespace

json ColumnInfoJson(common::DbKind kind, const Column& column) {
  preview::ColumnType type = preview::ParseColumnType(column.type);
  (void)type.Validate(kind);  // splits name and modifiers; an unsupported type is still listed
  // default_value starts as JSON null and is replaced below only when the column has one, so the
  // key is present either way.
  json out = {{"column_name", column.name},
              {"column_type", type.name},
              {"column_length", column.length},
              {"is_primary_key", column.is_primary_key ? 1 : 0},
              {"is_unique", column.is_unique ? 1 : 0},
              {"is_not_null", column.is_not_null ? 1 : 0},
              {"is_auto_increment", column.is_auto_increment ? 1 : 0},
              {"default_value", nullptr},
              {"comment", column.comment}};
  // An empty modifier list leaves the key out entirely instead of writing an empty value.
  if (!type.modifiers.empty()) out["column_modifiers"] = type.modifiers;
  if (column.default_value) out["default_value"] = *column.default_value;
  return out;
}

json IndexEntriesJson(common::DbKind kind, const std::vector<Index>& indexes) {
  json out = json::array();
  for (const Index& ix : indexes) {
    // The primary-key entry is skipped here no matter how it is named, so the "PRIMARY" class
    // below applies only to non-primary indexes whose names carry the prefix.
    if (ix.is_primary) continue;
    // The class is settled in order and each later match overrides the earlier: unique or not,
    // then the name prefix, then (MySQL) the FULLTEXT type. For example, a MySQL unique index
    // "PRIMARY_x" of type FULLTEXT ends as "FULLTEXT".
    std::string index_class = ix.is_unique ? "UNIQUE" : "NormalIndex";
    if (kind == common::DbKind::kMySQL) {
      if (common::StartsWith(ix.name, "PRIMARY")) index_class = "PRIMARY";
      if (ix.index_type == "FULLTEXT") index_class = "FULLTEXT";
    } else if (common::StartsWith(ix.name, "pk_")) {
      index_class = "PRIMARY";
    }
    // size is always the placeholder "-"; no size is read.
    out.push_back({{"name", ix.name},
                   {"columns", ix.columns},
                   {"status", ix.status},
                   {"size", "-"},
                   {"indexClass", index_class},
                   {"UNIQUE", ix.is_unique},
                   {"IndexType", ix.index_type}});
  }
  return out;
}

json ForeignKeyInfoJson(const std::vector<ForeignKey>& keys) {
  json out = json::array();
  for (const ForeignKey& fk : keys) {
    json e = {{"name", fk.name},
              {"columns", fk.columns},
              {"reference_table", fk.reference_table},
              {"reference_columns", fk.reference_columns},
              {"on_delete", fk.on_delete},
              {"on_update", fk.on_update}};
    if (!fk.reference_schema.empty()) e["reference_schema"] = fk.reference_schema;
    out.push_back(std::move(e));
  }
  return out;
}

// database is used only by the MySQL query; the PostgreSQL and SQLite queries ignore it.
common::Result<std::vector<std::string>> GetPrimaryKeyColumns(db::Handle& db, common::DbKind kind,
                                                              const std::string& database,
                                                              const std::string& table) {
  switch (kind) {
    case common::DbKind::kMySQL:
      return FirstColumnTexts(db,
                              "SELECT COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE "
                              "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? "
                              "AND CONSTRAINT_NAME = 'PRIMARY' ORDER BY ORDINAL_POSITION",
                              {database, table});
    case common::DbKind::kPostgreSQL:
      // The name is quoted before it is read as a relation name, so that tables whose names
      // hold capitals, blanks or quotes are found as they are spelled.
      return FirstColumnTexts(db,
                              "SELECT a.attname FROM pg_index i JOIN pg_attribute a "
                              "ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey) "
                              "WHERE i.indrelid = quote_ident($1)::regclass AND i.indisprimary "
                              "ORDER BY a.attnum",
                              {table});
    case common::DbKind::kSQLite:
      return FirstColumnTexts(db, "SELECT name FROM pragma_table_info(?) WHERE pk = 1 ORDER BY cid",
                              {table});
  }
  // Reached only for a value outside the enum's three kinds.
  return common::Status::Error("不支持的数据库类型");
}

common::Result<std::string> GetTableComment(db::Handle& db, common::DbKind kind,
                                            const std::string& database, const std::string& table) {
  // rows starts as the unsupported-kind failure, so the SQLite case, which only breaks, returns
  // that failure below.
  common::Result<db::QueryResult> rows = common::Status::Error("不支持的数据库类型");
  switch (kind) {
    case common::DbKind::kMySQL:
      rows = db.Query(
          "SELECT TABLE_COMMENT FROM information_schema.TABLES "
          "WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ?",
          {database, table});
      break;
    case common::DbKind::kPostgreSQL:
      rows = db.Query(
          "SELECT obj_description(oid, 'pg_class') AS comment FROM pg_class "
          "WHERE relname = $1 "
          "AND relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema())",
          {table});
      break;
    case common::DbKind::kSQLite:
      break;
  }
  if (!rows.ok()) return rows.status();
  // An unknown table yields an empty result, not a query failure, so it is turned into the no-rows
  // text here.
  if (rows->rows.empty()) return common::Status::Error(kNoRows);
  RowReader r(rows->rows.front());
  // obj_description gives NULL for a table without a comment, hence the nullable read; MySQL's
  // TABLE_COMMENT is read as plain text.
  std::string comment = kind == common::DbKind::kPostgreSQL ? r.NullableText(0) : r.Text(0);
  // RowReader keeps a read failure in its status rather than returning it, so the status is
  // checked after the read.
  if (!r.status().ok()) return r.status();
  return comment;
}

common::Result<std::string> IndexOperationSQL(common::DbKind kind, const std::string& operation,
                                              const std::string& table,
                                              const std::string& index_name) {
  auto q = [kind](const std::string& name) { return common::QuoteIdentifier(kind, name); };
  switch (kind) {
    case common::DbKind::kMySQL:
      // MySQL enable and disable act on all keys of the table; index_name is used only by rebuild.
      if (operation == "enable") return "ALTER TABLE " + q(table) + " ENABLE KEYS";
      if (operation == "disable") return "ALTER TABLE " + q(table) + " DISABLE KEYS";
      if (operation == "rebuild") {
        // MySQL rebuild drops and re-adds the index under the same name in a single ALTER TABLE
        // statement.
        return "ALTER TABLE " + q(table) + " DROP INDEX " + q(index_name) + ", ADD INDEX " +
               q(index_name);
      }
      break;
    case common::DbKind::kPostgreSQL:
      if (operation == "enable") return "ALTER INDEX " + q(index_name) + " ENABLE";
      if (operation == "disable") return "ALTER INDEX " + q(index_name) + " DISABLE";
      if (operation == "rebuild") return "REINDEX INDEX " + q(index_name);
      break;
    // SQLite fails before the operation is looked at, so even a known operation gets the kind
    // error.
    case common::DbKind::kSQLite:
      return common::Status::Error("不支持的数据库类型");
  }
  // Reached through the breaks above when a MySQL or PostgreSQL operation matches none of the
  // three exact names.
  return common::Status::Error("不支持的操作类型");
}

}  // namespace catalog
