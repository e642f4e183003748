#include "dump/pg_dump.h"

#include <cmath>
#include <cstdio>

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

constexpr char kCreateTableSql[] =
    "SELECT 'CREATE TABLE \"' || tablename || '\" (' || string_agg(column_def, ', ') || ');' "
    "FROM ( SELECT c.table_name as tablename, format( '\"%s\" %s%s%s%s', c.column_name, "
    "c.data_type, CASE WHEN c.character_maximum_length IS NOT NULL THEN '(' || "
    "c.character_maximum_length || ')' ELSE '' END, CASE WHEN c.is_nullable = 'NO' THEN ' NOT "
    "NULL' ELSE '' END, CASE WHEN c.column_default IS NOT NULL THEN ' DEFAULT ' || "
    "c.column_default ELSE '' END ) as column_def FROM information_schema.columns c WHERE "
    "c.table_schema = current_schema() AND c.table_name = $1 ORDER BY c.ordinal_position ) t "
    "GROUP BY tablename;";

constexpr char kPrimaryKeySql[] =
    "SELECT 'ALTER TABLE \"' || tc.table_name || '\" ADD CONSTRAINT \"' || tc.constraint_name || "
    "'\" PRIMARY KEY (' || string_agg(kcu.column_name, ', ') || ');' FROM "
    "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON "
    "tc.constraint_name = kcu.constraint_name WHERE tc.constraint_type = 'PRIMARY KEY' AND "
    "tc.table_schema = current_schema() AND tc.table_name = $1 GROUP BY tc.table_name, "
    "tc.constraint_name;";

constexpr char kUniqueSql[] =
    "SELECT 'ALTER TABLE \"' || tc.table_name || '\" ADD CONSTRAINT \"' || tc.constraint_name || "
    "'\" UNIQUE (' || string_agg(kcu.column_name, ', ') || ');' FROM "
    "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON "
    "tc.constraint_name = kcu.constraint_name WHERE tc.constraint_type = 'UNIQUE' AND "
    "tc.table_schema = current_schema() AND tc.table_name = $1 GROUP BY tc.table_name, "
    "tc.constraint_name;";

constexpr char kForeignKeySql[] =
    "SELECT 'ALTER TABLE \"' || tc.table_name || '\" ADD CONSTRAINT \"' || tc.constraint_name || "
    "'\" FOREIGN KEY (' || string_agg(kcu.column_name, ', ') || ') REFERENCES \"' || "
    "ccu.table_name || '\" (' || string_agg(ccu.column_name, ', ') || ');' FROM "
    "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON "
    "tc.constraint_name = kcu.constraint_name JOIN information_schema.constraint_column_usage ccu "
    "ON ccu.constraint_name = tc.constraint_name WHERE tc.constraint_type = 'FOREIGN KEY' AND "
    "tc.table_schema = current_schema() AND tc.table_name = $1 GROUP BY tc.table_name, "
    "tc.constraint_name, ccu.table_name;";

constexpr char kCheckSql[] =
    "SELECT 'ALTER TABLE \"' || tc.table_name || '\" ADD CONSTRAINT \"' || tc.constraint_name || "
    "'\" CHECK (' || cc.check_clause || ');' FROM information_schema.table_constraints tc JOIN "
    "information_schema.check_constraints cc ON tc.constraint_name = cc.constraint_name WHERE "
    "tc.constraint_type = 'CHECK' AND tc.table_schema = current_schema() AND tc.table_name = $1;";

// The index behind a primary key or unique constraint already exists once the constraint is
// added, so its line is written IF NOT EXISTS. Only the tables of the current schema count: a
// table of the same name elsewhere has indexes of its own.
constexpr char kIndexSql[] =
    "SELECT CASE WHEN EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = i.oid AND "
    "k.conrelid = t.oid AND k.contype IN ('p', 'u')) THEN 'CREATE INDEX IF NOT EXISTS \"' ELSE "
    "'CREATE INDEX \"' END || i.relname || '\" ON \"' || t.relname || '\" (' || "
    "string_agg(a.attname, ', ') || ');' FROM pg_class t JOIN pg_index ix ON ix.indrelid = t.oid "
    "JOIN pg_class i ON i.oid = ix.indexrelid JOIN pg_attribute a ON a.attrelid = t.oid AND "
    "a.attnum = ANY(ix.indkey) WHERE t.relname = $1 AND t.relkind = 'r' AND i.relkind = 'i' AND "
    "t.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = current_schema()) "
    "GROUP BY i.oid, t.oid, i.relname, t.relname;";

// The sequences that the table's column defaults draw on, by the name a statement of this
// schema reaches them under, with their current value (NULL before the first nextval).
constexpr char kSequencesSql[] =
    "SELECT DISTINCT s.oid::regclass::text, pg_sequence_last_value(s.oid) FROM pg_attrdef ad "
    "JOIN pg_depend d ON d.classid = 'pg_attrdef'::regclass AND d.objid = ad.oid AND "
    "d.refclassid = 'pg_class'::regclass JOIN pg_class s ON s.oid = d.refobjid AND s.relkind = "
    "'S' JOIN pg_class t ON t.oid = ad.adrelid WHERE t.relname = $1 AND t.relnamespace = "
    "(SELECT oid FROM pg_namespace WHERE nspname = current_schema()) ORDER BY 1";

constexpr char kColumnNamesSql[] =
    "SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() AND "
    "table_name = $1 ORDER BY ordinal_position";

// The first column of every row of a one-parameter catalogue query, as text.
common::Result<std::vector<std::string>> TextColumn(db::Handle& h, const char* sql,
                                                    const std::string& param) {
  std::vector<std::string> out;
  db::RowHandler handler;
  handler.row = [&](db::Row&& row) -> Status {
    if (row.empty()) return Status::Error("sql: no columns in result");
    auto text = db::ScanText(row[0]);
    if (!text.ok()) return text.status();
    out.push_back(std::move(*text));
    return Status::Ok();
  };
  Status st =
      param.empty() ? h.QueryEach(sql, {}, handler) : h.QueryEach(sql, {db::Value(param)}, handler);
  if (!st.ok()) return st;
  return out;
}

struct Sequence {
  std::string name;  // as the server writes the regclass: quoted and qualified where needed
  std::optional<int64_t> last_value;
};

common::Result<std::vector<Sequence>> TableSequences(db::Handle& h, const std::string& table) {
  auto rows = h.Query(kSequencesSql, {db::Value(table)});
  if (!rows.ok()) return rows.status();
  std::vector<Sequence> out;
  for (const db::Row& row : rows->rows) {
    Sequence s;
    auto name = db::ScanText(row[0]);
    if (!name.ok()) return name.status();
    s.name = std::move(*name);
    if (!row[1].is_null()) {
      auto v = db::ScanInt(row[1]);
      if (!v.ok()) return v.status();
      s.last_value = *v;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Writes the structure section of a table. Foreign keys are collected in *foreign_keys: they are
// written after every table's structure and rows, when the tables they reference exist.
Status WriteStructureSection(db::Handle& h, const std::string& table, Spool& out,
                             const std::vector<Sequence>& sequences,
                             std::vector<std::string>* foreign_keys) {
  std::string q = Q(table);
  out.Append("--\n-- Table structure for table " + q + "\n--\n\n");
  out.Append("DROP TABLE IF EXISTS " + q + ";\n");
  for (const Sequence& s : sequences) out.Append("CREATE SEQUENCE IF NOT EXISTS " + s.name + ";\n");

  auto create = TextColumn(h, kCreateTableSql, table);
  if (!create.ok()) return create.status();
  if (create->empty()) return Status::Error("sql: no rows in result set");
  out.Append(create->front() + "\n\n");

  auto pk = TextColumn(h, kPrimaryKeySql, table);
  if (!pk.ok()) return pk.status();
  if (!pk->empty() && !pk->front().empty()) out.Append(pk->front() + "\n\n");

  for (const char* sql : {kUniqueSql, kForeignKeySql, kCheckSql, kIndexSql}) {
    auto lines = TextColumn(h, sql, table);
    if (!lines.ok()) return lines.status();
    for (std::string& line : *lines) {
      if (sql == kForeignKeySql) {
        foreign_keys->push_back(std::move(line));
      } else {
        out.Append(line + "\n\n");
      }
    }
  }
  return Status::Ok();
}

// The rows of one table, one INSERT each, read through a cursor so that only one batch of rows
// is held at a time.
Status WriteTableRows(db::Handle& h, const std::string& table,
                      const std::vector<std::string>& columns, Spool& out) {
  std::string q = Q(table);
  std::string prefix = "INSERT INTO " + q + " (";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) prefix += ", ";
    prefix += Q(columns[i]);
  }
  prefix += ") VALUES (";

  auto tx = h.Begin();
  if (!tx.ok()) return tx.status();
  auto declared = tx->Exec("DECLARE tl_dump_rows NO SCROLL CURSOR FOR SELECT * FROM " + q);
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
    if (row.size() != columns.size()) {
      return Status::Error("sql: expected " + std::to_string(row.size()) +
                           " destination arguments in Scan, not " + std::to_string(columns.size()));
    }
    ++fetched;
    std::string& buf = out.buffer();
    buf.append(prefix);
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) buf.append(", ");
      AppendPostgreSQLValue(&buf, row[i], i < with_zone.size() && with_zone[i]);
    }
    buf.append(");\n");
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
  auto tables = GetPostgreSQLTableNames(h, node_name, node_type);
  if (!tables.ok()) return tables.status();
  std::vector<std::string> foreign_keys;
  for (const std::string& table : *tables) {
    auto sequences = TableSequences(h, table);
    if (!sequences.ok()) return sequences.status();
    if (Status st = WriteStructureSection(h, table, out, *sequences, &foreign_keys); !st.ok()) {
      return st;
    }
    if (!with_rows) continue;
    out.Append("--\n-- Data for table " + Q(table) + "\n--\n\n");
    auto columns = TextColumn(h, kColumnNamesSql, table);
    if (!columns.ok()) return columns.status();
    if (Status st = WriteTableRows(h, table, *columns, out); !st.ok()) return st;
    // The sequences continue after the rows' keys, as they did on the source.
    auto after = TableSequences(h, table);
    if (!after.ok()) return after.status();
    for (const Sequence& s : *after) {
      if (!s.last_value) continue;
      std::string literal;
      for (char c : s.name) {
        if (c == '\'') literal.push_back(c);
        literal.push_back(c);
      }
      out.Append("SELECT setval('" + literal + "', " + std::to_string(*s.last_value) +
                 ", true);\n");
    }
    out.Append("\n");
    if (Status st = out.Flush(); !st.ok()) return st;
  }
  for (const std::string& fk : foreign_keys) out.Append(fk + "\n\n");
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
  return TextColumn(h, kTableNamesSql, "");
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
