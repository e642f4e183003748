#include "dump/pg_dump.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "common/db_kind.h"
#include "dump/dump_text.h"

namespace dump {
namespace {

using common::Status;

// Rows fetched from the table's cursor per round trip.
constexpr int kFetchRows = 10000;

std::string Q(const std::string& name) {
  return common::QuoteIdentifier(common::DbKind::kPostgreSQL, name);
}

constexpr char kTableNamesSql[] =
    "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema() "
    "ORDER BY table_name";

// The table of name $1 in the current schema; every catalogue query below is limited to it.
#define TL_DUMP_TABLE_OF_SCHEMA                                     \
  "t.relname = $1 AND t.relkind IN ('r', 'p', 'v', 'f') AND "       \
  "t.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = " \
  "current_schema())"

// A name written inside a statement that a catalogue query builds: in double quotes, an embedded
// double quote doubled.
#define TL_DUMP_QUOTED(expr) "'\"' || replace(" expr ", '\"', '\"\"') || '\"'"

// The CREATE TABLE statement of a table that is not written as a partition: each column with its
// full type (length, precision and scale, array dimensions, user types), its collation where it
// is not the type's own, NOT NULL, and then its identity (with the sequence's settings), its
// generation expression or its default; and the partition key of a partitioned table. $2 is true
// for a table written under the tables it inherits from: it is made INHERITS them, with only the
// columns of its own.
constexpr char kCreateTableSql[] =
    "SELECT 'CREATE TABLE ' || " TL_DUMP_QUOTED("t.relname") " || ' (' || COALESCE((SELECT "
    "string_agg(" TL_DUMP_QUOTED("a.attname") " || ' ' || format_type(a.atttypid, a.atttypmod) || "
    "CASE WHEN a.attcollation <> 0 AND a.attcollation <> ty.typcollation THEN ' COLLATE ' || "
    "quote_ident(cn.nspname) || '.' || quote_ident(co.collname) ELSE '' END || "
    "CASE WHEN a.attnotnull THEN ' NOT NULL' ELSE '' END || "
    "CASE WHEN a.attidentity IN ('a', 'd') THEN ' GENERATED ' || CASE a.attidentity WHEN 'a' "
    "THEN 'ALWAYS' ELSE 'BY DEFAULT' END || ' AS IDENTITY' || COALESCE((SELECT format(' (START "
    "WITH %s INCREMENT BY %s MINVALUE %s MAXVALUE %s CACHE %s%s)', s.seqstart, s.seqincrement, "
    "s.seqmin, s.seqmax, s.seqcache, CASE WHEN s.seqcycle THEN ' CYCLE' ELSE '' END) FROM "
    "pg_depend dep JOIN pg_sequence s ON s.seqrelid = dep.objid WHERE dep.classid = "
    "'pg_class'::regclass AND dep.refclassid = 'pg_class'::regclass AND dep.refobjid = t.oid AND "
    "dep.refobjsubid = a.attnum AND dep.deptype = 'i'), '') "
    "WHEN a.attgenerated = 's' THEN ' GENERATED ALWAYS AS (' || pg_get_expr(d.adbin, d.adrelid) "
    "|| ') STORED' "
    "WHEN d.adbin IS NOT NULL THEN ' DEFAULT ' || pg_get_expr(d.adbin, d.adrelid) ELSE '' END, "
    "', ' ORDER BY a.attnum) FROM pg_attribute a JOIN pg_type ty ON ty.oid = a.atttypid LEFT JOIN "
    "pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum LEFT JOIN pg_collation co ON "
    "co.oid = a.attcollation LEFT JOIN pg_namespace cn ON cn.oid = co.collnamespace WHERE "
    "a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped AND (NOT $2::boolean OR "
    "a.attislocal)), '') || ')' || CASE WHEN $2::boolean THEN ' INHERITS (' || (SELECT "
    "string_agg(" TL_DUMP_QUOTED("p.relname") ", ', ' ORDER BY i.inhseqno) FROM pg_inherits i "
    "JOIN pg_class p ON p.oid = i.inhparent WHERE i.inhrelid = t.oid) || ')' ELSE '' END || "
    "CASE WHEN t.relkind = 'p' THEN ' PARTITION BY ' || pg_get_partkeydef(t.oid) ELSE '' END || "
    "';' FROM pg_class t WHERE " TL_DUMP_TABLE_OF_SCHEMA;

// The CREATE TABLE statement of a partition written under its parent (named as a table of the
// same schema): PARTITION OF the parent, then the columns whose NOT NULL or default are the
// partition's own, its bounds, and its own partition key when it is partitioned in turn.
constexpr char kCreatePartitionSql[] =
    "SELECT 'CREATE TABLE ' || " TL_DUMP_QUOTED("t.relname") " || ' PARTITION OF ' || "  //
    TL_DUMP_QUOTED("p.relname") " || COALESCE(' (' || (SELECT string_agg("  //
    TL_DUMP_QUOTED("a.attname") " || ' WITH OPTIONS' || CASE WHEN a.attnotnull AND NOT "
    "pa.attnotnull THEN ' NOT NULL' ELSE '' END || CASE WHEN pg_get_expr(d.adbin, d.adrelid) IS "
    "DISTINCT FROM pg_get_expr(pd.adbin, pd.adrelid) THEN ' DEFAULT ' || "
    "COALESCE(pg_get_expr(d.adbin, d.adrelid), 'NULL') ELSE '' END, ', ' ORDER BY a.attnum) FROM "
    "pg_attribute a JOIN pg_attribute pa ON pa.attrelid = p.oid AND pa.attname = a.attname LEFT "
    "JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum LEFT JOIN pg_attrdef pd "
    "ON pd.adrelid = pa.attrelid AND pd.adnum = pa.attnum WHERE a.attrelid = t.oid AND a.attnum "
    "> 0 AND NOT a.attisdropped AND a.attgenerated = '' AND ((a.attnotnull AND NOT pa.attnotnull) "
    "OR pg_get_expr(d.adbin, d.adrelid) IS DISTINCT FROM pg_get_expr(pd.adbin, pd.adrelid))) || "
    "')', '') || ' ' || pg_get_expr(t.relpartbound, t.oid) || CASE WHEN t.relkind = 'p' THEN ' "
    "PARTITION BY ' || pg_get_partkeydef(t.oid) ELSE '' END || ';' FROM pg_class t JOIN "
    "pg_inherits i ON i.inhrelid = t.oid JOIN pg_class p ON p.oid = i.inhparent WHERE "
    "t.relispartition AND " TL_DUMP_TABLE_OF_SCHEMA;

// One ALTER TABLE … ADD CONSTRAINT statement per constraint of the given kind, as the server
// prints the constraint (its columns quoted and in key order). $2 is true for a table written
// under the tables it inherits from: the constraints it takes from them are left out, their
// statements make them.
#define TL_DUMP_CONSTRAINTS(contype) \
  "SELECT 'ALTER TABLE ' || " TL_DUMP_QUOTED("t.relname") " || ' ADD CONSTRAINT ' || "          \
  TL_DUMP_QUOTED("k.conname") " || ' ' || pg_get_constraintdef(k.oid) || ';' FROM "              \
  "pg_constraint k JOIN pg_class t ON t.oid = k.conrelid WHERE k.contype = '" contype "' AND " \
  "(NOT $2::boolean OR (k.conislocal AND k.conparentid = 0)) AND " TL_DUMP_TABLE_OF_SCHEMA       \
  " ORDER BY k.conname"

constexpr char kPrimaryKeySql[] = TL_DUMP_CONSTRAINTS("p");
constexpr char kUniqueSql[] = TL_DUMP_CONSTRAINTS("u");
constexpr char kForeignKeySql[] = TL_DUMP_CONSTRAINTS("f");
constexpr char kCheckSql[] = TL_DUMP_CONSTRAINTS("c");
constexpr char kExclusionSql[] = TL_DUMP_CONSTRAINTS("x");

// Every index of the table with its uniqueness, access method, key columns or expressions in
// key order with their sort order, included columns and predicate. The index behind a primary
// key, unique or exclusion constraint already exists once the constraint is added, so its line
// is written IF NOT EXISTS. For a partition written under its parent ($2), the indexes that
// belong to an index of the parent are left out: the parent's index makes them.
constexpr char kIndexSql[] =
    "SELECT 'CREATE ' || CASE WHEN ix.indisunique AND k.oid IS NULL THEN 'UNIQUE ' ELSE '' END "
    "|| 'INDEX ' || CASE WHEN k.oid IS NOT NULL THEN 'IF NOT EXISTS ' ELSE '' END || "  //
    TL_DUMP_QUOTED("i.relname") " || ' ON ' || " TL_DUMP_QUOTED("t.relname") " || "
    "CASE WHEN am.amname <> 'btree' THEN ' USING ' || am.amname ELSE '' END || ' (' || "
    "(SELECT string_agg(pg_get_indexdef(i.oid, n, true) || CASE WHEN ix.indoption[n - 1] & 1 = 1 "
    "THEN ' DESC' || CASE WHEN ix.indoption[n - 1] & 2 = 0 THEN ' NULLS LAST' ELSE '' END ELSE "
    "CASE WHEN ix.indoption[n - 1] & 2 = 2 THEN ' NULLS FIRST' ELSE '' END END, ', ' ORDER BY n) "
    "FROM generate_series(1, ix.indnkeyatts) n) || ')' || "
    "CASE WHEN ix.indnatts > ix.indnkeyatts THEN ' INCLUDE (' || (SELECT "
    "string_agg(pg_get_indexdef(i.oid, n, true), ', ' ORDER BY n) FROM "
    "generate_series(ix.indnkeyatts + 1, ix.indnatts) n) || ')' ELSE '' END || "
    "CASE WHEN ix.indpred IS NOT NULL THEN ' WHERE ' || pg_get_expr(ix.indpred, ix.indrelid, "
    "true) ELSE '' END || ';' FROM pg_class t JOIN pg_index ix ON ix.indrelid = t.oid JOIN "
    "pg_class i ON i.oid = ix.indexrelid JOIN pg_am am ON am.oid = i.relam LEFT JOIN "
    "pg_constraint k ON k.conindid = i.oid AND k.conrelid = t.oid AND k.contype IN ('p', 'u', "
    "'x') WHERE (NOT $2::boolean OR NOT i.relispartition) AND " TL_DUMP_TABLE_OF_SCHEMA
    " ORDER BY i.relname";

// The sequences that the table's column defaults draw on: the name a statement of this schema
// reaches each under, its current value (NULL before the first nextval), its CREATE SEQUENCE
// statement with its settings, and the column of this table that owns it, if one does.
constexpr char kSequencesSql[] =
    "SELECT DISTINCT s.oid::regclass::text, pg_sequence_last_value(s.oid), "
    "format('CREATE SEQUENCE IF NOT EXISTS %s AS %s START WITH %s INCREMENT BY %s MINVALUE %s "
    "MAXVALUE %s CACHE %s%s;', s.oid::regclass, format_type(q.seqtypid, NULL), q.seqstart, "
    "q.seqincrement, q.seqmin, q.seqmax, q.seqcache, CASE WHEN q.seqcycle THEN ' CYCLE' ELSE '' "
    "END), (SELECT " TL_DUMP_QUOTED("t.relname") " || '.' || " TL_DUMP_QUOTED("oa.attname")
    " FROM pg_depend od JOIN pg_attribute oa ON oa.attrelid = od.refobjid AND oa.attnum = "
    "od.refobjsubid WHERE od.classid = 'pg_class'::regclass AND od.objid = s.oid AND "
    "od.refclassid = 'pg_class'::regclass AND od.refobjid = t.oid AND od.deptype = 'a') "
    "FROM pg_attrdef ad JOIN pg_depend d ON d.classid = 'pg_attrdef'::regclass AND d.objid = "
    "ad.oid AND d.refclassid = 'pg_class'::regclass JOIN pg_class s ON s.oid = d.refobjid AND "
    "s.relkind = 'S' JOIN pg_sequence q ON q.seqrelid = s.oid JOIN pg_class t ON t.oid = "
    "ad.adrelid WHERE " TL_DUMP_TABLE_OF_SCHEMA " ORDER BY 1";

// The identity columns of the table with the current value of their sequences (NULL before the
// first one was drawn).
constexpr char kIdentitySql[] =
    "SELECT a.attname, pg_sequence_last_value(dep.objid) FROM pg_class t JOIN pg_attribute a ON "
    "a.attrelid = t.oid JOIN pg_depend dep ON dep.classid = 'pg_class'::regclass AND "
    "dep.refclassid = 'pg_class'::regclass AND dep.refobjid = t.oid AND dep.refobjsubid = "
    "a.attnum AND dep.deptype = 'i' WHERE a.attidentity IN ('a', 'd') AND " TL_DUMP_TABLE_OF_SCHEMA
    " ORDER BY a.attnum";

// The columns that take values in an INSERT (generated columns are computed by the server) and
// whether each is an identity column that always generates its value.
constexpr char kColumnNamesSql[] =
    "SELECT column_name, COALESCE(identity_generation = 'ALWAYS', false) FROM "
    "information_schema.columns WHERE "
    "table_schema = current_schema() AND table_name = $1 AND is_generated <> 'ALWAYS' ORDER BY "
    "ordinal_position";

// The partitioned tables of the current schema and the tables that inherit from others, as
// partitions or through INHERITS: the name, whether it is partitioned, whether it is a partition,
// and the name of each table it inherits from that is in the same schema (NULL for one that is
// not), in inheritance order.
constexpr char kInheritanceSql[] =
    "SELECT t.relname, t.relkind = 'p', t.relispartition, p.relname FROM pg_class t LEFT JOIN "
    "pg_inherits i ON i.inhrelid = t.oid LEFT JOIN pg_class p ON p.oid = i.inhparent AND "
    "p.relnamespace = t.relnamespace WHERE t.relkind IN ('r', 'p', 'f') AND (t.relkind = 'p' OR "
    "i.inhrelid IS NOT NULL) AND t.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = "
    "current_schema()) ORDER BY t.relname, i.inhseqno";

// The qualified name of a collation.
#define TL_DUMP_COLLATION(oid)                                                                    \
  "(SELECT quote_ident(cn.nspname) || '.' || quote_ident(co.collname) FROM pg_collation co JOIN " \
  "pg_namespace cn ON cn.oid = co.collnamespace WHERE co.oid = " oid ")"

// The enum, domain and composite types of the current schema that the table's columns use,
// directly or through arrays, domains and composite types, each before the types that use it:
// the type's name, its CREATE statement (a domain with its default, NOT NULL and validated
// constraints) and, for a domain with constraints that were added NOT VALID, the statements that
// add each of them where the restore's domain does not have it.
constexpr char kTypesSql[] =
    "WITH RECURSIVE used(oid, depth) AS (SELECT a.atttypid, 0 FROM pg_class t JOIN pg_attribute "
    "a ON a.attrelid = t.oid AND a.attnum > 0 AND NOT a.attisdropped WHERE " TL_DUMP_TABLE_OF_SCHEMA
    " UNION ALL SELECT d.oid, u.depth + 1 FROM used u JOIN pg_type ty ON ty.oid = u.oid JOIN "
    "LATERAL (SELECT ty.typelem AS oid WHERE ty.typelem <> 0 AND ty.typlen = -1 "
    "UNION ALL SELECT ty.typbasetype WHERE ty.typtype = 'd' "
    "UNION ALL SELECT ca.atttypid FROM pg_attribute ca WHERE ty.typtype = 'c' AND ca.attrelid = "
    "ty.typrelid AND ca.attnum > 0 AND NOT ca.attisdropped) d ON true) "
    "SELECT ty.typname, CASE ty.typtype "
    "WHEN 'e' THEN 'CREATE TYPE ' || " TL_DUMP_QUOTED("ty.typname") " || ' AS ENUM (' || "
    "COALESCE((SELECT string_agg(quote_literal(e.enumlabel), ', ' ORDER BY e.enumsortorder) FROM "
    "pg_enum e WHERE e.enumtypid = ty.oid), '') || ');' "
    "WHEN 'd' THEN 'CREATE DOMAIN ' || " TL_DUMP_QUOTED("ty.typname") " || ' AS ' || "
    "format_type(ty.typbasetype, ty.typtypmod) || CASE WHEN ty.typcollation <> 0 AND "
    "ty.typcollation <> bt.typcollation THEN ' COLLATE ' || " TL_DUMP_COLLATION("ty.typcollation") " "
    "ELSE '' END || CASE WHEN ty.typdefault IS NOT NULL THEN ' DEFAULT ' || ty.typdefault ELSE '' "
    "END || CASE WHEN ty.typnotnull THEN ' NOT NULL' ELSE '' END || COALESCE((SELECT "
    "string_agg(' CONSTRAINT ' || " TL_DUMP_QUOTED("k.conname") " || ' ' || "
    "pg_get_constraintdef(k.oid), '' ORDER BY k.conname) FROM pg_constraint k WHERE k.contypid = "
    "ty.oid AND k.convalidated), '') || ';' "
    "ELSE 'CREATE TYPE ' || " TL_DUMP_QUOTED("ty.typname") " || ' AS (' || COALESCE((SELECT "
    "string_agg(" TL_DUMP_QUOTED("ca.attname") " || ' ' || format_type(ca.atttypid, ca.atttypmod) "
    "|| CASE WHEN ca.attcollation <> 0 AND ca.attcollation <> at.typcollation THEN ' COLLATE ' || "
    TL_DUMP_COLLATION("ca.attcollation") " ELSE '' END, ', ' ORDER BY ca.attnum) FROM pg_attribute "
    "ca JOIN pg_type at ON at.oid = ca.atttypid WHERE ca.attrelid = ty.typrelid AND ca.attnum > 0 "
    "AND NOT ca.attisdropped), '') || ');' END, "
    "(SELECT string_agg(format('IF NOT EXISTS (SELECT 1 FROM pg_constraint k JOIN pg_type t ON "
    "t.oid = k.contypid WHERE k.conname = %L AND t.typname = %L AND t.typnamespace = (SELECT oid "
    "FROM pg_namespace WHERE nspname = current_schema())) THEN EXECUTE %L; END IF;', k.conname, "
    "ty.typname, 'ALTER DOMAIN ' || " TL_DUMP_QUOTED("ty.typname") " || ' ADD CONSTRAINT ' || "
    TL_DUMP_QUOTED("k.conname") " || ' ' || pg_get_constraintdef(k.oid)), ' ' ORDER BY "
    "k.conname) FROM pg_constraint k WHERE k.contypid = ty.oid AND NOT k.convalidated) "
    "FROM used u JOIN pg_type ty ON ty.oid = u.oid LEFT JOIN pg_type bt ON bt.oid = "
    "ty.typbasetype LEFT JOIN pg_class tr ON tr.oid = ty.typrelid WHERE ty.typnamespace = (SELECT "
    "oid FROM pg_namespace WHERE nspname = current_schema()) AND (ty.typtype IN ('e', 'd') OR "
    "(ty.typtype = 'c' AND tr.relkind = 'c')) GROUP BY ty.oid, ty.typname, ty.typtype, "
    "ty.typbasetype, ty.typtypmod, ty.typcollation, bt.typcollation, ty.typdefault, ty.typnotnull, "
    "ty.typrelid ORDER BY max(u.depth) DESC, ty.typname";

#undef TL_DUMP_COLLATION
#undef TL_DUMP_CONSTRAINTS
#undef TL_DUMP_QUOTED
#undef TL_DUMP_TABLE_OF_SCHEMA

// The first column of every row of a catalogue query, as text.
common::Result<std::vector<std::string>> TextColumn(db::Handle& h, const char* sql,
                                                    const db::Params& params) {
  std::vector<std::string> out;
  db::RowHandler handler;
  handler.row = [&](db::Row&& row) -> Status {
    if (row.empty()) return Status::Error("sql: no columns in result");
    auto text = db::ScanText(row[0]);
    if (!text.ok()) return text.status();
    out.push_back(std::move(*text));
    return Status::Ok();
  };
  if (Status st = h.QueryEach(sql, params, handler); !st.ok()) return st;
  return out;
}

// A string literal of the text, its quotes doubled.
std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out.push_back(c);
    out.push_back(c);
  }
  return out + "'";
}

// A sequence that a column default of the table draws on.
struct Sequence {
  std::string name;  // as the server writes the regclass: quoted and qualified where needed
  std::optional<int64_t> last_value;
  std::string create;  // CREATE SEQUENCE IF NOT EXISTS with its settings
  std::string owner;   // "table"."column" when a column of this table owns it, else empty
};

// An identity column of the table and where its sequence stands.
struct Identity {
  std::string column;
  std::optional<int64_t> last_value;
};

struct TableSequences {
  std::vector<Sequence> sequences;
  std::vector<Identity> identities;
};

common::Result<std::optional<int64_t>> OptionalInt(const db::Value& v) {
  if (v.is_null()) return std::optional<int64_t>();
  auto n = db::ScanInt(v);
  if (!n.ok()) return n.status();
  return std::optional<int64_t>(*n);
}

common::Result<TableSequences> ReadSequences(db::Handle& h, const std::string& table) {
  TableSequences out;
  auto rows = h.Query(kSequencesSql, {db::Value(table)});
  if (!rows.ok()) return rows.status();
  for (const db::Row& row : rows->rows) {
    if (row.size() < 4) return Status::Error("sql: unexpected columns in the sequence list");
    Sequence s;
    auto name = db::ScanText(row[0]);
    if (!name.ok()) return name.status();
    s.name = std::move(*name);
    auto last = OptionalInt(row[1]);
    if (!last.ok()) return last.status();
    s.last_value = *last;
    auto create = db::ScanText(row[2]);
    if (!create.ok()) return create.status();
    s.create = std::move(*create);
    if (!row[3].is_null()) {
      auto owner = db::ScanText(row[3]);
      if (!owner.ok()) return owner.status();
      s.owner = std::move(*owner);
    }
    out.sequences.push_back(std::move(s));
  }
  auto identities = h.Query(kIdentitySql, {db::Value(table)});
  if (!identities.ok()) return identities.status();
  for (const db::Row& row : identities->rows) {
    if (row.size() < 2) return Status::Error("sql: unexpected columns in the identity list");
    Identity id;
    auto column = db::ScanText(row[0]);
    if (!column.ok()) return column.status();
    id.column = std::move(*column);
    auto last = OptionalInt(row[1]);
    if (!last.ok()) return last.status();
    id.last_value = *last;
    out.identities.push_back(std::move(id));
  }
  return out;
}

// The statements that set the table's sequences to where they stand on the source, so that the
// next values drawn after the rows continue from there.
void WriteSequenceValues(const std::string& table, const TableSequences& seqs, Spool& out) {
  for (const Sequence& s : seqs.sequences) {
    if (!s.last_value) continue;
    out.Append("SELECT setval(" + Literal(s.name) + ", " + std::to_string(*s.last_value) +
               ", true);\n");
  }
  // An identity sequence is found through its column: the restored table names it itself.
  for (const Identity& id : seqs.identities) {
    if (!id.last_value) continue;
    out.Append("SELECT setval(pg_get_serial_sequence(" + Literal(Q(table)) + ", " +
               Literal(id.column) + "), " + std::to_string(*id.last_value) + ", true);\n");
  }
}

// How the current schema's tables inherit from one another.
struct Inheritance {
  std::set<std::string> partitioned;  // the partitioned tables
  std::set<std::string> partitions;   // the tables that are partitions
  // The tables that a table inherits from, in order; an empty name stands for a table of
  // another schema.
  std::map<std::string, std::vector<std::string>> parents_of;
};

common::Result<Inheritance> ReadInheritance(db::Handle& h) {
  auto rows = h.Query(kInheritanceSql);
  if (!rows.ok()) return rows.status();
  Inheritance out;
  for (const db::Row& row : rows->rows) {
    if (row.size() < 4) return Status::Error("sql: unexpected columns in the inheritance list");
    auto name = db::ScanText(row[0]);
    if (!name.ok()) return name.status();
    auto partitioned = db::ScanBool(row[1]);
    if (!partitioned.ok()) return partitioned.status();
    if (*partitioned) out.partitioned.insert(*name);
    auto partition = db::ScanBool(row[2]);
    if (!partition.ok()) return partition.status();
    if (*partition) out.partitions.insert(*name);
    // A partitioned table that inherits from nothing has a row without a parent.
    if (row[3].is_null() && !*partition && *partitioned) continue;
    std::string parent;
    if (!row[3].is_null()) {
      auto text = db::ScanText(row[3]);
      if (!text.ok()) return text.status();
      parent = std::move(*text);
    }
    out.parents_of[*name].push_back(std::move(parent));
  }
  return out;
}

// The tables of a dump in the order they are written, and which of them are written under the
// tables they inherit from.
struct DumpOrder {
  std::vector<std::string> tables;
  std::set<std::string> under_parents;
};

// A partitioned table given as the one table of a dump brings its partitions (and theirs)
// along. A table whose parents are all in the dump is written under them, after the last of
// them; every other table keeps its place.
DumpOrder OrderTables(const std::vector<std::string>& names, const Inheritance& inh,
                      bool table_level) {
  std::set<std::string> in_dump(names.begin(), names.end());
  std::map<std::string, std::vector<std::string>> children;  // in name order
  for (const auto& [child, parents] : inh.parents_of) {
    for (const std::string& parent : parents) {
      if (!parent.empty()) children[parent].push_back(child);
    }
  }
  if (table_level) {
    std::vector<std::string> todo(names.begin(), names.end());
    while (!todo.empty()) {
      std::string table = std::move(todo.back());
      todo.pop_back();
      auto it = children.find(table);
      if (it == children.end()) continue;
      for (const std::string& child : it->second) {
        if (inh.partitions.count(child) && in_dump.insert(child).second) todo.push_back(child);
      }
    }
  }
  DumpOrder out;
  for (const auto& [child, parents] : inh.parents_of) {
    if (!in_dump.count(child)) continue;
    bool all = true;
    for (const std::string& parent : parents) all = all && in_dump.count(parent) > 0;
    if (all) out.under_parents.insert(child);
  }
  std::set<std::string> written;
  // Writes a table, then those of its children that were waiting for it alone.
  std::function<void(const std::string&)> write = [&](const std::string& table) {
    if (!written.insert(table).second) return;
    out.tables.push_back(table);
    auto it = children.find(table);
    if (it == children.end()) return;
    for (const std::string& child : it->second) {
      if (!out.under_parents.count(child)) continue;
      bool ready = true;
      for (const std::string& parent : inh.parents_of.at(child)) {
        ready = ready && written.count(parent) > 0;
      }
      if (ready) write(child);
    }
  };
  for (const std::string& table : names) {
    if (!out.under_parents.count(table)) write(table);
  }
  return out;
}

// A DO block of the PL/pgSQL statements in body, quoted with a dollar tag that body does not
// hold.
std::string DoBlock(const std::string& body) {
  std::string tag = "$tl$";
  for (int n = 1; body.find(tag) != std::string::npos; ++n) tag = "$tl" + std::to_string(n) + "$";
  return "DO " + tag + " BEGIN " + body + " END " + tag + ";";
}

// Writes the statements that make the enum, domain and composite types the table uses and that
// were not written before in this dump. Each is made only where the restore's schema has no type
// of that name, so that a dump of a table restores both into an empty database and beside the
// types it already uses. The NOT VALID constraints of a domain are collected in *after_rows:
// rows that the source holds may break them.
Status WriteTypes(db::Handle& h, const std::string& table, Spool& out,
                  std::set<std::string>* written, std::vector<std::string>* after_rows) {
  auto rows = h.Query(kTypesSql, {db::Value(table)});
  if (!rows.ok()) return rows.status();
  for (const db::Row& row : rows->rows) {
    if (row.size() < 3) return Status::Error("sql: unexpected columns in the type list");
    auto name = db::ScanText(row[0]);
    if (!name.ok()) return name.status();
    auto create = db::ScanText(row[1]);
    if (!create.ok()) return create.status();
    if (!written->insert(*name).second) continue;
    out.Append(DoBlock("IF NOT EXISTS (SELECT 1 FROM pg_type WHERE typname = " + Literal(*name) +
                       " AND typnamespace = (SELECT oid FROM pg_namespace WHERE nspname = "
                       "current_schema())) THEN EXECUTE " +
                       Literal(*create) + "; END IF;") +
               "\n");
    if (!row[2].is_null()) {
      auto late = db::ScanText(row[2]);
      if (!late.ok()) return late.status();
      after_rows->push_back(DoBlock(*late));
    }
  }
  return Status::Ok();
}

// How a table is written: under the tables it inherits from (when they are all in the same
// dump) or on its own; as a partition; and whether it holds rows of its own (a partitioned table
// holds none: its rows are written with its partitions).
struct TableShape {
  bool under_parents = false;
  bool partition = false;
  bool partitioned = false;
};

// Writes the structure section of a table. Foreign keys and the constraints that were added NOT
// VALID are collected in *after_rows: they are written after every table's structure and rows,
// when the tables they reference exist and the rows that break a NOT VALID constraint are in.
Status WriteStructureSection(db::Handle& h, const std::string& table, const TableShape& shape,
                             Spool& out, const TableSequences& seqs, std::set<std::string>* types,
                             std::vector<std::string>* after_rows) {
  std::string q = Q(table);
  out.Append("--\n-- Table structure for table " + q + "\n--\n\n");
  out.Append("DROP TABLE IF EXISTS " + q + ";\n");
  if (Status st = WriteTypes(h, table, out, types, after_rows); !st.ok()) return st;
  for (const Sequence& s : seqs.sequences) out.Append(s.create + "\n");

  const db::Params params = {db::Value(table), db::Value(shape.under_parents)};
  auto create = shape.under_parents && shape.partition
                    ? TextColumn(h, kCreatePartitionSql, {db::Value(table)})
                    : TextColumn(h, kCreateTableSql, params);
  if (!create.ok()) return create.status();
  if (create->empty()) return Status::Error("sql: no rows in result set");
  out.Append(create->front() + "\n");
  for (const Sequence& s : seqs.sequences) {
    if (!s.owner.empty()) out.Append("ALTER SEQUENCE " + s.name + " OWNED BY " + s.owner + ";\n");
  }
  out.Append("\n");

  auto pk = TextColumn(h, kPrimaryKeySql, params);
  if (!pk.ok()) return pk.status();
  if (!pk->empty() && !pk->front().empty()) out.Append(pk->front() + "\n\n");

  for (const char* sql : {kUniqueSql, kForeignKeySql, kCheckSql, kExclusionSql, kIndexSql}) {
    auto lines = TextColumn(h, sql, params);
    if (!lines.ok()) return lines.status();
    for (std::string& line : *lines) {
      if (sql == kForeignKeySql || (sql == kCheckSql && line.ends_with(" NOT VALID;"))) {
        after_rows->push_back(std::move(line));
      } else {
        out.Append(line + "\n\n");
      }
    }
  }
  return Status::Ok();
}

// The columns that an INSERT of the table's rows names, and whether the INSERT must override an
// identity column that always generates its values.
struct InsertColumns {
  std::vector<std::string> names;
  bool overriding = false;
};

common::Result<InsertColumns> ReadInsertColumns(db::Handle& h, const std::string& table) {
  auto rows = h.Query(kColumnNamesSql, {db::Value(table)});
  if (!rows.ok()) return rows.status();
  InsertColumns out;
  for (const db::Row& row : rows->rows) {
    if (row.size() < 2) return Status::Error("sql: unexpected columns in the column list");
    auto name = db::ScanText(row[0]);
    if (!name.ok()) return name.status();
    out.names.push_back(std::move(*name));
    auto always = db::ScanBool(row[1]);
    if (!always.ok()) return always.status();
    out.overriding = out.overriding || *always;
  }
  return out;
}

// The rows of one table, one INSERT each, read through a cursor so that only one batch of rows
// is held at a time. Only the table's own rows: those of the tables that inherit from it are
// written with them. A row of a table without columns is written as DEFAULT VALUES.
Status WriteTableRows(db::Handle& h, const std::string& table, const InsertColumns& columns,
                      Spool& out) {
  std::string q = Q(table);
  std::string list;
  for (size_t i = 0; i < columns.names.size(); ++i) {
    if (i) list += ", ";
    list += Q(columns.names[i]);
  }
  std::string prefix = "INSERT INTO " + q + " (" + list + ")" +
                       (columns.overriding ? " OVERRIDING SYSTEM VALUE" : "") + " VALUES (";
  if (columns.names.empty()) prefix = "INSERT INTO " + q + " DEFAULT VALUES";

  auto tx = h.Begin();
  if (!tx.ok()) return tx.status();
  auto declared =
      tx->Exec("DECLARE tl_dump_rows NO SCROLL CURSOR FOR SELECT " + list + " FROM ONLY " + q);
  if (!declared.ok()) return declared.status();
  const std::string fetch = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM tl_dump_rows";
  std::vector<bool> with_zone;
  size_t fetched = 0;
  db::RowHandler handler;
  handler.columns = [&](const std::vector<db::Column>& cols) -> Status {
    with_zone.clear();
    for (const db::Column& c : cols) with_zone.push_back(c.type == "TIMESTAMPTZ");
    return Status::Ok();
  };
  handler.row = [&](db::Row&& row) -> Status {
    if (row.size() != columns.names.size()) {
      return Status::Error("sql: expected " + std::to_string(row.size()) +
                           " destination arguments in Scan, not " +
                           std::to_string(columns.names.size()));
    }
    ++fetched;
    std::string& buf = out.buffer();
    buf.append(prefix);
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) buf.append(", ");
      AppendPostgreSQLValue(&buf, row[i], i < with_zone.size() && with_zone[i]);
    }
    buf.append(columns.names.empty() ? ";\n" : ");\n");
    out.Appended();
    return Status::Ok();
  };
  do {
    fetched = 0;
    if (Status st = tx->QueryEach(fetch, {}, handler); !st.ok()) return st;
  } while (fetched == kFetchRows);
  return tx->Rollback();
}

Status ExportPostgreSQL(db::Handle& h, const std::string& node_name, const std::string& node_type,
                        bool with_rows, Spool& out) {
  WritePostgreSQLDumpHeader(out, node_name);
  auto names = GetPostgreSQLTableNames(h, node_name, node_type);
  if (!names.ok()) return names.status();
  auto inheritance = ReadInheritance(h);
  if (!inheritance.ok()) return inheritance.status();
  const DumpOrder order = OrderTables(*names, *inheritance, node_type == "table");
  std::vector<std::string> after_rows;
  std::set<std::string> types;
  for (const std::string& table : order.tables) {
    TableShape shape;
    shape.under_parents = order.under_parents.count(table) > 0;
    shape.partition = inheritance->partitions.count(table) > 0;
    shape.partitioned = inheritance->partitioned.count(table) > 0;
    auto seqs = ReadSequences(h, table);
    if (!seqs.ok()) return seqs.status();
    if (Status st = WriteStructureSection(h, table, shape, out, *seqs, &types, &after_rows);
        !st.ok()) {
      return st;
    }
    if (!with_rows) continue;
    out.Append("--\n-- Data for table " + Q(table) + "\n--\n\n");
    if (!shape.partitioned) {
      auto columns = ReadInsertColumns(h, table);
      if (!columns.ok()) return columns.status();
      if (Status st = WriteTableRows(h, table, *columns, out); !st.ok()) return st;
    }
    // The sequences continue after the rows' keys, as they did on the source.
    auto after = ReadSequences(h, table);
    if (!after.ok()) return after.status();
    WriteSequenceValues(table, *after, out);
    out.Append("\n");
    if (Status st = out.Flush(); !st.ok()) return st;
  }
  for (const std::string& line : after_rows) out.Append(line + "\n\n");
  WritePostgreSQLDumpFooter(out);
  return out.Flush();
}

}  // namespace

void AppendPostgreSQLValue(std::string* out, const db::Value& v, bool with_zone) {
  switch (v.kind()) {
    case db::Value::Kind::kNull:
      out->append("NULL");
      return;
    case db::Value::Kind::kBool:
      out->append(v.bool_value() ? "true" : "false");
      return;
    case db::Value::Kind::kTime: {
      const db::TimeValue& t = v.time_value();
      out->push_back('\'');
      AppendClockTime(out, t);
      if (t.nanos != 0) {
        char frac[16];
        std::snprintf(frac, sizeof frac, ".%09d", t.nanos);
        std::string f(frac);
        while (f.back() == '0') f.pop_back();
        out->append(f);
      }
      if (with_zone) {
        int off = t.offset_seconds;
        char zone[16];
        std::snprintf(zone, sizeof zone, "%c%02d:%02d:%02d", off < 0 ? '-' : '+',
                      std::abs(off) / 3600, std::abs(off) / 60 % 60, std::abs(off) % 60);
        out->append(zone);
      }
      out->push_back('\'');
      return;
    }
    case db::Value::Kind::kBytes: {
      static constexpr char kHex[] = "0123456789abcdef";
      const std::string& s = v.str();
      out->reserve(out->size() + 2 * s.size() + 4);
      out->append("'\\x");
      for (unsigned char c : s) {
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 15]);
      }
      out->push_back('\'');
      return;
    }
    case db::Value::Kind::kText: {
      // A text with a backslash is written as an escape string with the backslash doubled: read
      // as a standard string its backslash is ordinary, but a statement reader that takes a
      // backslash for an escape (as the import's does in a large file) would lose the quote's end.
      const std::string& s = v.str();
      bool escape = s.find('\\') != std::string::npos;
      if (escape) out->push_back('E');
      out->push_back('\'');
      for (char c : s) {
        if (c == '\'' || (escape && c == '\\')) out->push_back(c);
        out->push_back(c);
      }
      out->push_back('\'');
      return;
    }
    case db::Value::Kind::kFloat: {
      double d = v.float_value();
      if (std::isnan(d)) {
        out->append("'NaN'");
      } else if (std::isinf(d)) {
        out->append(d > 0 ? "'Infinity'" : "'-Infinity'");
      } else {
        AppendNumber(out, v);
      }
      return;
    }
    case db::Value::Kind::kInt:
    case db::Value::Kind::kUint:
      AppendNumber(out, v);
      return;
  }
}

common::Result<std::vector<std::string>> GetPostgreSQLTableNames(db::Handle& h,
                                                                 const std::string& node_name,
                                                                 const std::string& node_type) {
  if (node_type == "table" || node_type == "view") return std::vector<std::string>{node_name};
  return TextColumn(h, kTableNamesSql, {});
}

void WritePostgreSQLDumpHeader(Spool& out, const std::string& name) {
  out.Append("-- PostgreSQL database dump by QuillmereDB (");
  out.Append(kProductAddress);
  out.Append(")\n--\n-- Database: " + name +
             "\n-- ------------------------------------------------------\n"
             "-- Server version\t1.0.0\n\n"
             "SET statement_timeout = 0;\n"
             "SET lock_timeout = 0;\n"
             "SET client_encoding = 'UTF8';\n"
             "SET standard_conforming_strings = on;\n"
             "SET check_function_bodies = false;\n"
             "SET client_min_messages = warning;\n"
             "SET row_security = off;\n\n");
}

void WritePostgreSQLDumpFooter(Spool& out) {
  out.Append("\n--\n-- PostgreSQL database dump complete\n--\n\n");
}

Status ExportPostgreSQLDDL(db::Handle& h, const std::string& node_name,
                           const std::string& node_type, Spool& out) {
  return ExportPostgreSQL(h, node_name, node_type, false, out);
}

Status ExportPostgreSQLData(db::Handle& h, const std::string& node_name,
                            const std::string& node_type, Spool& out) {
  return ExportPostgreSQL(h, node_name, node_type, true, out);
}

}  // namespace dump
