/*
 * Reads a PostgreSQL catalog through pg_catalog, one query per operation, binding the schema and
 * table name as $1 and $2. Each method passes its SQL and a row callback to CollectRows, which
 * fills one record per result row through a RowReader and stops at the first failing cell or
 * callback status. Cells holding lists of column names arrive as text array literals and are
 * decoded by ReadTextArray. Referential action codes are spelled out by PostgresRuleName.
 * Per-table lookups use the "public" schema when the reference names none.
 */
#include "catalog/provider.h"
#include "catalog/row_reader.h"
#include "common/strings.h"

namespace catalog {
namespace {

// Covers every schema except pg_catalog, information_schema and the pg_toast ones. Relkind r is an
// ordinary table, p a partitioned table and v a view. The query takes no parameters because the
// handle is already connected to a single database.
constexpr char kListObjectsSQL[] =
    "SELECT n.nspname, c.relname, c.relkind "
    "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') "
    "AND n.nspname NOT LIKE 'pg_toast%' AND c.relkind IN ('r', 'p', 'v')";

// varchar/bpchar lengths and numeric precision,scale come from the type modifier; a key column
// filled from a sequence counts as auto-increment.
constexpr char kColumnsSQL[] =
    "SELECT a.attname, format_type(a.atttypid, a.atttypmod), "
    "COALESCE(CASE WHEN a.atttypmod > 4 AND t.typname IN ('varchar', 'bpchar') "
    "THEN (a.atttypmod - 4)::text "
    "WHEN t.typname = 'numeric' AND a.atttypmod > 4 "
    "THEN (((a.atttypmod - 4) >> 16) & 65535)::text || ',' || ((a.atttypmod - 4) & 65535)::text "
    "ELSE '0' END, '0'), "
    "EXISTS (SELECT 1 FROM pg_catalog.pg_constraint con WHERE con.conrelid = c.oid "
    "AND con.contype = 'p' AND a.attnum = ANY(con.conkey)) AS is_primary_key, "
    "EXISTS (SELECT 1 FROM pg_catalog.pg_index ix WHERE ix.indrelid = c.oid "
    "AND ix.indisunique AND a.attnum = ANY(ix.indkey)) AS is_unique, "
    "a.attnotnull AS is_not_null, "
    "COALESCE((a.attidentity <> '' OR pg_get_expr(ad.adbin, ad.adrelid) LIKE 'nextval(%'), "
    "false) AS is_auto_increment, "
    "COALESCE(pg_get_expr(ad.adbin, ad.adrelid), ''), "
    "COALESCE(col_description(c.oid, a.attnum), '') "
    "FROM pg_catalog.pg_attribute a "
    "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "JOIN pg_catalog.pg_type t ON t.oid = a.atttypid "
    "LEFT JOIN pg_catalog.pg_attrdef ad ON ad.adrelid = a.attrelid AND ad.adnum = a.attnum "
    "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN ('r', 'p', 'v') "
    "AND a.attnum > 0 AND NOT a.attisdropped "
    "ORDER BY a.attnum";

// The join with pg_attribute yields one row per indexed column, and the grouping folds these back
// into one row per index, ordering names by their position in indkey. Expression columns (attnum
// 0) match no attribute and are left out. Relkind m also admits materialized views. The status
// comes from indisvalid.
constexpr char kIndexesSQL[] =
    "SELECT i.relname, array_agg(a.attname ORDER BY array_position(ix.indkey, a.attnum)), "
    "ix.indisunique, ix.indisprimary, am.amname, "
    "COALESCE(pg_catalog.obj_description(i.oid, 'pg_class'), ''), "
    "CASE WHEN ix.indisvalid THEN 'ENABLED' ELSE 'DISABLED' END "
    "FROM pg_catalog.pg_class t "
    "JOIN pg_catalog.pg_index ix ON t.oid = ix.indrelid "
    "JOIN pg_catalog.pg_class i ON i.oid = ix.indexrelid "
    "JOIN pg_catalog.pg_am am ON i.relam = am.oid "
    "JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) "
    "JOIN pg_catalog.pg_namespace n ON t.relnamespace = n.oid "
    "WHERE t.relkind IN ('r', 'p', 'm') AND n.nspname = $1 AND t.relname = $2 "
    "GROUP BY i.relname, ix.indisunique, ix.indisprimary, am.amname, i.oid, ix.indkey, "
    "ix.indisvalid "
    "ORDER BY i.relname";

// The two arrays pair referencing and referenced columns by key position.
constexpr char kForeignKeysSQL[] =
    "SELECT con.conname, array_agg(src_att.attname ORDER BY src_ord.n), ref_ns.nspname, "
    "ref_cls.relname, array_agg(ref_att.attname ORDER BY src_ord.n), con.confdeltype, "
    "con.confupdtype "
    "FROM pg_catalog.pg_constraint con "
    "JOIN pg_catalog.pg_class src_cls ON src_cls.oid = con.conrelid "
    "JOIN pg_catalog.pg_namespace src_ns ON src_ns.oid = src_cls.relnamespace "
    "JOIN pg_catalog.pg_class ref_cls ON ref_cls.oid = con.confrelid "
    "JOIN pg_catalog.pg_namespace ref_ns ON ref_ns.oid = ref_cls.relnamespace "
    "JOIN unnest(con.conkey) WITH ORDINALITY AS src_ord(attnum, n) ON true "
    "JOIN pg_catalog.pg_attribute src_att "
    "ON src_att.attrelid = src_cls.oid AND src_att.attnum = src_ord.attnum "
    "JOIN unnest(con.confkey) WITH ORDINALITY AS ref_ord(attnum, n) ON ref_ord.n = src_ord.n "
    "JOIN pg_catalog.pg_attribute ref_att "
    "ON ref_att.attrelid = ref_cls.oid AND ref_att.attnum = ref_ord.attnum "
    "WHERE con.contype = 'f' AND src_ns.nspname = $1 AND src_cls.relname = $2 "
    "GROUP BY con.conname, ref_ns.nspname, ref_cls.relname, con.confdeltype, con.confupdtype "
    "ORDER BY con.conname";

// The schema a per-table lookup searches: the reference's own (untrimmed) unless it is blank.
std::string LookupSchema(const ObjectRef& ref) {
  // Trimming only decides whether the schema is blank. A non-blank schema is passed unchanged, so
  // " sales" is looked up with its space, while "" or "  " gives "public".
  return common::TrimSpace(ref.schema).empty() ? std::string("public") : ref.schema;
}

// Reads an array cell as a list of texts.
common::Status ReadTextArray(RowReader& r, size_t i, std::vector<std::string>* out) {
  // Text does not return a conversion failure; it records the failure in the reader and gives an
  // empty text.
  std::string text = r.Text(i);
  // Returning Ok leaves the reader's own failure to be reported, because CollectRows checks the
  // reader's status before the callback's.
  if (!r.status().ok()) return common::Status::Ok();  // the reader keeps its own failure
  auto decoded = DecodePostgresTextArray(text);
  // A malformed literal or one holding NULL fails the row with the decoder's message, and out is
  // left untouched.
  if (!decoded.ok()) return decoded.status();
  *out = std::move(*decoded);
  return common::Status::Ok();
}

}  // namespace

common::Result<std::vector<Object>> PostgreSQLProvider::ListObjects(db::Handle& db,
                                                                    const Scope& scope,
                                                                    const db::CancelToken* cancel) {
  // scope.database only labels each object, and scope.schema is not read. The query lists whatever
  // database the handle is connected to, across all user schemas.
  auto objects = CollectRows<Object>(db, kListObjectsSQL, {}, cancel, [&](RowReader& r, Object* o) {
    o->database = scope.database;
    o->schema = r.Text(0);
    o->name = r.Text(1);
    // Relkinds r and p both become "table".
    o->type = r.Text(2) == "v" ? "view" : "table";
    return common::Status::Ok();
  });
  // SortObjects ignores the schema, so same-named objects of one type from two schemas keep the
  // server's relative row order. A failure is returned as is, with no partial list.
  if (objects.ok()) SortObjects(*objects);
  return objects;
}

common::Result<std::vector<Column>> PostgreSQLProvider::GetColumns(db::Handle& db,
                                                                   const ObjectRef& ref,
                                                                   const db::CancelToken* cancel) {
  return CollectRows<Column>(db, kColumnsSQL, {LookupSchema(ref), ref.name}, cancel,
                             [](RowReader& r, Column* c) {
                               c->name = r.Text(0);
                               c->type = r.Text(1);
                               c->length = r.Text(2);
                               c->is_primary_key = r.Bool(3);
                               c->is_unique = r.Bool(4);
                               c->is_not_null = r.Bool(5);
                               c->is_auto_increment = r.Bool(6);
                               std::string def = r.NullableText(7);
                               // The query turns a missing default into an empty text. Skipping
                               // that empty text leaves default_value unset, so only a real
                               // default expression is reported.
                               if (!def.empty()) c->default_value = std::move(def);
                               c->comment = r.Text(8);
                               // A key filled from a sequence shows no default.
                               if (c->is_primary_key) {
                                 c->is_unique = true;
                                 c->default_value.reset();
                               }
                               return common::Status::Ok();
                             });
}

common::Result<std::vector<Index>> PostgreSQLProvider::GetIndexes(db::Handle& db,
                                                                  const ObjectRef& ref,
                                                                  const db::CancelToken* cancel) {
  return CollectRows<Index>(db, kIndexesSQL, {LookupSchema(ref), ref.name}, cancel,
                            [](RowReader& r, Index* ix) {
                              ix->name = r.Text(0);
                              // The array status is held and returned last, so the remaining cells
                              // are still read. A conversion failure in any cell still takes
                              // precedence, because CollectRows checks the reader first.
                              common::Status columns = ReadTextArray(r, 1, &ix->columns);
                              ix->is_unique = r.Bool(2);
                              ix->is_primary = r.Bool(3);
                              ix->index_type = r.Text(4);
                              ix->comment = r.Text(5);
                              ix->status = r.Text(6);
                              return columns;
                            });
}

common::Result<std::vector<ForeignKey>> PostgreSQLProvider::GetForeignKeys(
    db::Handle& db, const ObjectRef& ref, const db::CancelToken* cancel) {
  return CollectRows<ForeignKey>(
      db, kForeignKeysSQL, {LookupSchema(ref), ref.name}, cancel, [](RowReader& r, ForeignKey* fk) {
        fk->name = r.Text(0);
        // Both arrays are decoded before returning. If both fail, the status of the referencing
        // columns is the one returned.
        common::Status columns = ReadTextArray(r, 1, &fk->columns);
        fk->reference_schema = r.Text(2);
        fk->reference_table = r.Text(3);
        common::Status referenced = ReadTextArray(r, 4, &fk->reference_columns);
        // confdeltype and confupdtype are one-letter codes; for example, 'c' becomes "CASCADE".
        fk->on_delete = PostgresRuleName(r.Text(5));
        fk->on_update = PostgresRuleName(r.Text(6));
        return columns.ok() ? referenced : columns;
      });
}

}  // namespace catalog
