/*
 * Builds the SQL the table designer previews, from a single column's type up to a whole CREATE
 * TABLE. PreviewCreateTable drops columns with blank names and renders the rest through
 * RenderColumnDefinition, which calls ColumnTypeSql for the type and RenderDefault for the
 * default. Primary-key columns are gathered into one table-level PRIMARY KEY clause. MySQL gets a
 * single statement with charset, collation and comments inline; every other dialect gets the
 * CREATE TABLE followed by COMMENT ON statements, joined by JoinStatements.
 */
#include "preview/table_create.h"

#include "common/strings.h"
#include "preview/column_type.h"
#include "preview/patterns.h"
#include "preview/render.h"

namespace preview {

using common::Status;

namespace {

constexpr auto kAutoIncrementTypes =
    std::to_array<std::string_view>({"BIGINT", "INT", "INTEGER", "SMALLINT", "TINYINT"});
constexpr auto kDefaultKeywords = std::to_array<std::string_view>(
    {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "NOW()", "NULL"});
// The build fails if an edit leaves either list out of ascending order.
static_assert(std::is_sorted(kAutoIncrementTypes.begin(), kAutoIncrementTypes.end()));
static_assert(std::is_sorted(kDefaultKeywords.begin(), kDefaultKeywords.end()));

// Only reached for names already found in kAutoIncrementTypes. BIGINT maps to BIGSERIAL, SMALLINT
// and TINYINT map to SMALLSERIAL, and INT or INTEGER fall through to SERIAL.
const char* SerialType(std::string_view name) {
  if (name == "BIGINT") return "BIGSERIAL";
  if (name == "SMALLINT" || name == "TINYINT") return "SMALLSERIAL";
  return "SERIAL";
}

}  // namespace

common::Result<std::string> ColumnTypeSql(const Generator& g, std::string_view type_text,
                                          std::string_view length, bool auto_increment) {
  ColumnType type = ParseColumnType(type_text);
  // Parameters written in the type text win, and the separate length fills in only when they are
  // blank after trimming.
  if (common::TrimSpace(type.params).empty()) {
    type.params = std::string(common::TrimSpace(length));
  }
  // Any validation failure for the dialect is reported with the original type text, not with the
  // validator's own reason.
  if (!type.Validate(g.kind).ok()) {
    return Status::Error("不支持的数据类型: " + std::string(type_text));
  }
  // ENUM and SET return here, checked only for a value list, before the auto-increment and
  // parameter-list checks below.
  if (type.name == "ENUM" || type.name == "SET") {
    if (type.params.empty()) return Status::Error("枚举类型需要填写取值列表");
    if (!IsEnumValueList(type.params)) return Status::Error("字段长度格式不正确");
    return type.Render();
  }
  if (auto_increment) {
    if (!ContainsName(kAutoIncrementTypes, type.name)) {
      return Status::Error("自增字段必须是整数类型");
    }
    // On PostgreSQL the serial type replaces the whole type, parameters included, so INT(11) with
    // auto-increment becomes SERIAL.
    if (g.IsPostgres()) return std::string(SerialType(type.name));
  }
  if (!type.params.empty() && !IsParameterList(type.params)) {
    return Status::Error("字段长度格式不正确");
  }
  return type.Render();
}

common::Result<std::string> RenderDefault(const Generator& g, std::string_view default_text,
                                          std::string_view type_text) {
  // The keyword match is on the trimmed upper-case text, so " now() " yields NOW(). Anything else
  // is rendered from the untrimmed original as a text value.
  std::string keyword = common::ToUpper(common::TrimSpace(default_text));
  if (ContainsName(kDefaultKeywords, keyword)) return keyword;
  return RenderValue(g, JsonValue::String(std::string(default_text)), type_text);
}

common::Result<std::string> RenderColumnDefinition(const Generator& g,
                                                   const ColumnDefinition& column) {
  if (common::TrimSpace(column.name).empty()) return Status::Error("字段名称不能为空");
  auto type = ColumnTypeSql(g, column.type, column.length, column.auto_increment);
  if (!type.ok()) return type.status().Wrap("字段 " + column.name);

  std::string out = QuoteIdentifier(g, column.name) + " " + *type;
  // MySQL always marks a primary-key column NOT NULL, while other dialects leave NOT NULL off
  // primary-key columns even when not_null is set. A primary key with not_null false thus gets NOT
  // NULL on MySQL and nothing elsewhere.
  bool not_null = g.IsMySQL() ? (column.not_null || column.primary_key)
                              : (column.not_null && !column.primary_key);
  if (not_null) out.append(" NOT NULL");
  if (column.unique && !column.primary_key) out.append(" UNIQUE");
  if (g.IsMySQL() && column.auto_increment) out.append(" AUTO_INCREMENT");
  // A default on an auto-increment column is dropped without an error.
  if (column.default_value && !column.auto_increment) {
    auto def = RenderDefault(g, *column.default_value, column.type);
    if (!def.ok()) return def.status();
    out.append(" DEFAULT " + *def);
  }
  // Only MySQL takes the column comment inline; the other dialects receive it as a COMMENT ON
  // COLUMN statement from PreviewCreateTable.
  if (g.IsMySQL() && !column.comment.empty())
    out.append(" COMMENT " + QuoteText(g, column.comment));
  return out;
}

common::Result<std::string> PreviewCreateTable(const Generator& g, std::string_view schema,
                                               std::string_view table,
                                               const std::vector<ColumnDefinition>& columns,
                                               std::string_view comment, std::string_view charset,
                                               std::string_view collation) {
  Status s = ValidateTableName(table);
  if (!s.ok()) return s;
  // kept points into columns, which outlives it. Because blank names are skipped here,
  // RenderColumnDefinition's empty-name error is never reached from this path.
  std::vector<const ColumnDefinition*> kept;
  for (const ColumnDefinition& c : columns) {
    if (!common::TrimSpace(c.name).empty()) kept.push_back(&c);
  }
  if (kept.empty()) return Status::Error("至少需要一个字段");

  std::vector<std::string> items, primary_key;
  for (const ColumnDefinition* c : kept) {
    auto def = RenderColumnDefinition(g, *c);
    if (!def.ok()) return def.status();
    items.push_back(std::move(*def));
    // Names are collected in column order, so two key columns form one composite key rather than
    // two clauses.
    if (c->primary_key) primary_key.push_back(QuoteIdentifier(g, c->name));
  }
  if (!primary_key.empty())
    items.push_back("PRIMARY KEY (" + common::Join(primary_key, ", ") + ")");

  std::string ref = QualifiedTable(g, schema, table);
  // The statement opens with "(", then a newline, then each definition indented by two spaces and
  // separated by a comma and a newline, and closes with a newline and ")".
  std::string create = "CREATE TABLE " + ref + " (\n  " + common::Join(items, ",\n  ") + "\n)";

  if (g.IsMySQL()) {
    if (!charset.empty()) {
      // Charset and collation names must pass IsCharsetName because they are pasted in unquoted,
      // and either failure rejects the whole preview.
      if (!IsCharsetName(charset)) return Status::Error("字符集格式不正确");
      create.append(" CHARACTER SET " + std::string(charset));
    }
    if (!collation.empty()) {
      if (!IsCharsetName(collation)) return Status::Error("排序规则格式不正确");
      create.append(" COLLATE " + std::string(collation));
    }
    if (!comment.empty()) create.append(" COMMENT " + QuoteText(g, comment));
    return create + ";";
  }

  // Charset and collation are not used outside MySQL. The table comment comes first, then the
  // column comments in column order.
  std::vector<std::string> statements = {std::move(create)};
  if (!comment.empty())
    statements.push_back("COMMENT ON TABLE " + ref + " IS " + QuoteText(g, comment));
  for (const ColumnDefinition* c : kept) {
    if (c->comment.empty()) continue;
    statements.push_back("COMMENT ON COLUMN " + ref + "." + QuoteIdentifier(g, c->name) + " IS " +
                         QuoteText(g, c->comment));
  }
  return JoinStatements(statements);
}

}  // namespace preview
