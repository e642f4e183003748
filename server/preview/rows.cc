/*
 * Turns data-grid row edits and object-tree actions into SQL text for the dialect of the given
 * Generator. Every Preview function validates the table name first and builds the qualified
 * reference with QualifiedTable. Column values go through RenderColumnValue, which looks up each
 * column's declared type and hands it to RenderValue, so a failure names the column.
 * PreviewRowUpdate and PreviewRowDelete share RenderAssignments and RenderPredicate, and each
 * result is built from the arguments alone, with nothing kept between calls.
 */
#include "preview/rows.h"

#include "preview/render.h"

namespace preview {

using common::Status;

namespace {

// A column with no entry in types gives an empty view rather than an error, and the lookup is by
// exact name.
std::string_view TypeOf(const ColumnTypes& types, const std::string& column) {
  auto it = types.find(column);
  return it == types.end() ? std::string_view() : std::string_view(it->second);
}

// Renders one column's value; a failure is prefixed with label and the column name.
common::Result<std::string> RenderColumnValue(const Generator& g, const std::string& column,
                                              const JsonValue& value, const ColumnTypes& types,
                                              std::string_view label) {
  auto rendered = RenderValue(g, value, TypeOf(types, column));
  // The label carries its own trailing space, so the label "字段 " and the column id give the
  // context "字段 id" in front of the reason.
  if (!rendered.ok()) return rendered.status().Wrap(std::string(label) + column);
  return rendered;
}

}  // namespace

common::Result<std::string> RenderAssignments(const Generator& g, const ValueMap& values,
                                              const ColumnTypes& types) {
  std::string out;
  for (const auto& [column, value] : values) {
    auto rendered = RenderColumnValue(g, column, value, types, "字段 ");
    if (!rendered.ok()) return rendered.status();
    // The separator goes before every item but the first, because out is empty only until the
    // first item is appended.
    if (!out.empty()) out.append(", ");
    out.append(QuoteIdentifier(g, column) + " = " + *rendered);
  }
  return out;
}

common::Result<std::string> RenderPredicate(const Generator& g, const ValueMap& where,
                                            const ColumnTypes& types) {
  std::string out;
  for (const auto& [column, value] : where) {
    if (!out.empty()) out.append(" AND ");
    // A null condition becomes IS NULL, because = NULL never matches a row in SQL. The AND above
    // is already added, so both branches share it.
    if (value.is_null()) {
      out.append(QuoteIdentifier(g, column) + " IS NULL");
      continue;
    }
    auto rendered = RenderColumnValue(g, column, value, types, "条件字段 ");
    if (!rendered.ok()) return rendered.status();
    out.append(QuoteIdentifier(g, column) + " = " + *rendered);
  }
  return out;
}

common::Result<std::string> PreviewRowInsert(const Generator& g, std::string_view schema,
                                             std::string_view table, const ValueMap& values,
                                             const ColumnTypes& types) {
  Status s = ValidateTableName(table);
  if (!s.ok()) return s;
  std::string ref = QualifiedTable(g, schema, table);
  if (values.empty()) {
    // MySQL and MariaDB have no DEFAULT VALUES clause; an empty column list says the same.
    if (g.IsMySQL()) return "INSERT INTO " + ref + " () VALUES ();";
    return "INSERT INTO " + ref + " DEFAULT VALUES;";
  }
  // names and rendered_values grow in step, so checking names alone places the comma in both
  // lists. A render failure returns before any statement is built.
  std::string names, rendered_values;
  for (const auto& [column, value] : values) {
    auto rendered = RenderColumnValue(g, column, value, types, "字段 ");
    if (!rendered.ok()) return rendered.status();
    if (!names.empty()) {
      names.append(", ");
      rendered_values.append(", ");
    }
    names.append(QuoteIdentifier(g, column));
    rendered_values.append(*rendered);
  }
  return "INSERT INTO " + ref + " (" + names + ") VALUES (" + rendered_values + ");";
}

common::Result<std::string> PreviewRowUpdate(const Generator& g, std::string_view schema,
                                             std::string_view table, const ValueMap& values,
                                             const ValueMap& where, const ColumnTypes& types) {
  Status s = ValidateTableName(table);
  if (!s.ok()) return s;
  // Both maps are checked before anything is rendered, because an empty where would leave WHERE
  // with no condition after it.
  if (values.empty()) return Status::Error("更新内容不能为空");
  if (where.empty()) return Status::Error("更新条件不能为空");
  auto assignments = RenderAssignments(g, values, types);
  if (!assignments.ok()) return assignments.status();
  auto predicate = RenderPredicate(g, where, types);
  if (!predicate.ok()) return predicate.status();
  return "UPDATE " + QualifiedTable(g, schema, table) + " SET " + *assignments + " WHERE " +
         *predicate + ";";
}

// Each condition map gives its own DELETE, so rows {id: 1} and {id: 2} give two statements on two
// lines. An empty map anywhere in the list fails the whole call, so no statement goes out without
// a condition.
common::Result<std::string> PreviewRowDelete(const Generator& g, std::string_view schema,
                                             std::string_view table,
                                             const std::vector<ValueMap>& where,
                                             const ColumnTypes& types) {
  Status s = ValidateTableName(table);
  if (!s.ok()) return s;
  if (where.empty()) return Status::Error("删除条件不能为空");
  std::string ref = QualifiedTable(g, schema, table);
  std::string out;
  for (const ValueMap& row : where) {
    if (row.empty()) return Status::Error("删除条件不能为空");
    auto predicate = RenderPredicate(g, row, types);
    if (!predicate.ok()) return predicate.status();
    if (!out.empty()) out.push_back('\n');
    out.append("DELETE FROM " + ref + " WHERE " + *predicate + ";");
  }
  return out;
}

common::Result<std::string> PreviewObjectSql(const Generator& g, std::string_view schema,
                                             std::string_view table, std::string_view action) {
  Status s = ValidateTableName(table);
  if (!s.ok()) return s;
  // Only these two action strings are known. Any other, including an empty one, fails with the
  // action named in the message.
  if (action == "select_all") return "SELECT * FROM " + QualifiedTable(g, schema, table) + ";";
  if (action == "drop_table") {
    return "DROP TABLE IF EXISTS " + QualifiedTable(g, schema, table) + ";";
  }
  return Status::Error("不支持的对象操作: " + std::string(action));
}

}  // namespace preview
