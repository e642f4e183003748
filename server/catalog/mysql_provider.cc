#include "catalog/provider.h"
#include "catalog/row_reader.h"
#include "common/strings.h"

namespace catalog {
namespace {

constexpr char kListObjectsSQL[] =
    "SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES "
    "WHERE TABLE_SCHEMA = ? AND TABLE_TYPE IN ('BASE TABLE', 'VIEW')";

// The length is the text between the first "(" and the first ")" of the column type; a column
// counts as unique when any unique index (the primary key included) covers it. The key flags come
// from one grouped pass over the table's own index rows: every information_schema table here is
// filtered by schema and table name given as values, so the server reads that one table's
// definition instead of every table of the server (a correlated lookup per column, or a join
// condition on another table's columns, makes MariaDB open them all).
constexpr char kColumnsSQL[] =
    "SELECT c.COLUMN_NAME, c.COLUMN_TYPE, "
    "CASE WHEN LOCATE('(', c.COLUMN_TYPE) > 0 "
    "THEN SUBSTRING(c.COLUMN_TYPE, LOCATE('(', c.COLUMN_TYPE) + 1, "
    "LOCATE(')', c.COLUMN_TYPE) - LOCATE('(', c.COLUMN_TYPE) - 1) "
    "ELSE '0' END AS COLUMN_LENGTH, "
    "CASE WHEN k.IN_PRIMARY = 1 THEN 1 ELSE 0 END AS IS_PRIMARY_KEY, "
    "CASE WHEN k.IN_UNIQUE = 1 THEN 1 ELSE 0 END AS IS_UNIQUE, "
    "CASE WHEN c.IS_NULLABLE = 'NO' THEN 1 ELSE 0 END AS IS_NOT_NULL, "
    "CASE WHEN c.EXTRA LIKE '%auto_increment%' THEN 1 ELSE 0 END AS IS_AUTO_INCREMENT, "
    "c.COLUMN_DEFAULT, c.COLUMN_COMMENT "
    "FROM information_schema.COLUMNS c "
    "LEFT JOIN (SELECT s.COLUMN_NAME, MAX(s.INDEX_NAME = 'PRIMARY') AS IN_PRIMARY, "
    "MAX(s.NON_UNIQUE = 0) AS IN_UNIQUE "
    "FROM information_schema.STATISTICS s "
    "WHERE s.TABLE_SCHEMA = ? AND s.TABLE_NAME = ? "
    "GROUP BY s.COLUMN_NAME) k ON k.COLUMN_NAME = c.COLUMN_NAME "
    "WHERE c.TABLE_SCHEMA = ? AND c.TABLE_NAME = ? "
    "ORDER BY c.ORDINAL_POSITION";

constexpr char kIndexesSQL[] =
    "SELECT s.INDEX_NAME, GROUP_CONCAT(s.COLUMN_NAME ORDER BY s.SEQ_IN_INDEX), "
    "MIN(s.NON_UNIQUE), MAX(s.INDEX_TYPE), MAX(s.INDEX_COMMENT) "
    "FROM information_schema.STATISTICS s "
    "WHERE s.TABLE_SCHEMA = ? AND s.TABLE_NAME = ? "
    "GROUP BY s.INDEX_NAME ORDER BY s.INDEX_NAME";

// A foreign-key name is unique within its database, so the constraint's own table name may
// filter the constraints as well: given as a value, it keeps MariaDB from opening every table of
// the database to list their constraints.
constexpr char kForeignKeysSQL[] =
    "SELECT rc.CONSTRAINT_NAME, GROUP_CONCAT(kcu.COLUMN_NAME ORDER BY kcu.ORDINAL_POSITION), "
    "kcu.REFERENCED_TABLE_SCHEMA, rc.REFERENCED_TABLE_NAME, "
    "GROUP_CONCAT(kcu.REFERENCED_COLUMN_NAME ORDER BY kcu.ORDINAL_POSITION), "
    "rc.DELETE_RULE, rc.UPDATE_RULE "
    "FROM information_schema.REFERENTIAL_CONSTRAINTS rc "
    "JOIN information_schema.KEY_COLUMN_USAGE kcu "
    "ON rc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND rc.CONSTRAINT_SCHEMA = kcu.CONSTRAINT_SCHEMA "
    "WHERE rc.CONSTRAINT_SCHEMA = ? AND rc.TABLE_NAME = ? "
    "AND kcu.TABLE_SCHEMA = ? AND kcu.TABLE_NAME = ? "
    "GROUP BY rc.CONSTRAINT_NAME, kcu.REFERENCED_TABLE_SCHEMA, rc.REFERENCED_TABLE_NAME, "
    "rc.DELETE_RULE, rc.UPDATE_RULE "
    "ORDER BY rc.CONSTRAINT_NAME";

}  // namespace

common::Result<std::vector<Object>> MySQLProvider::ListObjects(db::Handle& db, const Scope& scope,
                                                               const db::CancelToken* cancel) {
  if (common::TrimSpace(scope.database).empty()) {
    return common::Status::Error("数据库不能为空");
  }
  auto objects = CollectRows<Object>(
      db, kListObjectsSQL, {scope.database}, cancel, [&](RowReader& r, Object* o) {
        o->database = scope.database;
        o->name = r.Text(0);
        o->type = common::ToLower(r.Text(1)) == "view" ? "view" : "table";
        return common::Status::Ok();
      });
  if (objects.ok()) SortObjects(*objects);
  return objects;
}

common::Result<std::vector<Column>> MySQLProvider::GetColumns(db::Handle& db, const ObjectRef& ref,
                                                              const db::CancelToken* cancel) {
  return CollectRows<Column>(db, kColumnsSQL, {ref.database, ref.name, ref.database, ref.name},
                             cancel, [](RowReader& r, Column* c) {
                               c->name = r.Text(0);
                               c->type = r.Text(1);
                               c->length = r.Text(2);
                               c->is_primary_key = r.Int(3) == 1;
                               c->is_unique = r.Int(4) == 1;
                               c->is_not_null = r.Int(5) == 1;
                               c->is_auto_increment = r.Int(6) == 1;
                               c->default_value = NormalizeDefaultValue(r.Raw(7));
                               c->comment = r.Text(8);
                               return common::Status::Ok();
                             });
}

common::Result<std::vector<Index>> MySQLProvider::GetIndexes(db::Handle& db, const ObjectRef& ref,
                                                             const db::CancelToken* cancel) {
  return CollectRows<Index>(
      db, kIndexesSQL, {ref.database, ref.name}, cancel, [](RowReader& r, Index* ix) {
        ix->name = r.Text(0);
        ix->columns = SplitConcatenated(r.Text(1));
        ix->is_unique = r.Int(2) == 0;
        ix->index_type = r.Text(3);
        ix->comment = r.NullableText(4);
        ix->is_primary = ix->name == "PRIMARY";
        // Only B-tree indexes count as enabled; HASH, FULLTEXT, SPATIAL … do not.
        ix->status =
            ix->is_primary || common::ToUpper(ix->index_type) == "BTREE" ? "ENABLED" : "DISABLED";
        return common::Status::Ok();
      });
}

common::Result<std::vector<ForeignKey>> MySQLProvider::GetForeignKeys(
    db::Handle& db, const ObjectRef& ref, const db::CancelToken* cancel) {
  return CollectRows<ForeignKey>(db, kForeignKeysSQL,
                                 {ref.database, ref.name, ref.database, ref.name}, cancel,
                                 [](RowReader& r, ForeignKey* fk) {
                                   fk->name = r.Text(0);
                                   fk->columns = SplitConcatenated(r.Text(1));
                                   fk->reference_schema = r.NullableText(2);
                                   fk->reference_table = r.Text(3);
                                   fk->reference_columns = SplitConcatenated(r.Text(4));
                                   fk->on_delete = r.Text(5);
                                   fk->on_update = r.Text(6);
                                   return common::Status::Ok();
                                 });
}

}  // namespace catalog
