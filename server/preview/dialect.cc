/*
 * Builds the request's dialect from its database type string and supplies the quoting,
 * table-reference and joining helpers shared by the previews. Those taking a Generator read only
 * its kind.
 */
#include "preview/dialect.h"

#include "common/strings.h"

namespace preview {

using common::Status;

common::Result<Generator> NewGenerator(std::string_view db_type) {
  std::optional<common::DbKind> kind =
      common::ParseDbKind(common::ToLower(common::TrimSpace(db_type)));
  // SQLite is a parseable kind with no preview dialect, so it gets the unknown-type error; the
  // message shows db_type untrimmed.
  if (!kind || *kind == common::DbKind::kSQLite) {
    return Status::Error("不支持的数据库类型: " + std::string(db_type));
  }
  return Generator{*kind};
}

std::string QuoteIdentifier(const Generator& g, std::string_view name) {
  return common::QuoteIdentifier(g.kind, name);
}

std::string QualifiedTable(const Generator& g, std::string_view schema, std::string_view table) {
  if (g.IsMySQL()) return QuoteIdentifier(g, table);
  // Schema "" with table t gives "public"."t".
  if (common::TrimSpace(schema).empty()) schema = "public";
  return QuoteIdentifier(g, schema) + "." + QuoteIdentifier(g, table);
}

Status ValidateTableName(std::string_view table) {
  if (common::TrimSpace(table).empty()) return Status::Error("table 参数不能为空");
  return Status::Ok();
}

std::string QuoteText(const Generator& g, std::string_view text) {
  const bool double_backslash = g.IsMySQL();
  std::string out;
  out.reserve(text.size() + 4);
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'' || (double_backslash && c == '\\')) out.push_back(c);
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string JoinStatements(const std::vector<std::string>& statements) {
  if (statements.empty()) return "";
  return common::Join(statements, ";\n") + ";";
}

}  // namespace preview
