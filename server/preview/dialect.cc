#include "preview/dialect.h"

#include "common/strings.h"

namespace preview {

using common::Status;

common::Result<Generator> NewGenerator(std::string_view db_type) {
  std::string kind = common::ToLower(common::TrimSpace(db_type));
  if (kind != "mysql" && kind != "postgresql") {
    return Status::Error("不支持的数据库类型: " + std::string(db_type));
  }
  return Generator{std::move(kind)};
}

namespace {

std::string Enclose(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote);
  for (char c : text) {
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace

std::string QuoteIdentifier(const Generator& g, std::string_view name) {
  return Enclose(name, g.IsMySql() ? '`' : '"');
}

std::string QualifiedTable(const Generator& g, std::string_view schema, std::string_view table) {
  if (g.IsMySql()) return QuoteIdentifier(g, table);
  if (common::TrimSpace(schema).empty()) schema = "public";
  return QuoteIdentifier(g, schema) + "." + QuoteIdentifier(g, table);
}

Status ValidateTableName(std::string_view table) {
  if (common::TrimSpace(table).empty()) return Status::Error("table 参数不能为空");
  return Status::Ok();
}

std::string QuoteText(const Generator& g, std::string_view text) {
  if (!g.IsMySql() || text.find('\\') == std::string_view::npos) return Enclose(text, '\'');
  std::string out;
  out.reserve(text.size() + 4);
  out.push_back('\'');
  for (char c : text) {
    if (c == '\'' || c == '\\') out.push_back(c);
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
