/*
 * Holds the fixed per-kind type catalogs and filters them by server version. DataTypeCatalog hands
 * out references to lists built once and never freed, so they stay valid until the program exits.
 * DataTypesFor copies one of them, leaving out at most one version-gated type.
 */
#include "catalog/data_types.h"

namespace catalog {
namespace {

// Compares major first, then minor: 5.6 and 4.9 are below 5.7, while 5.7 and 10.0 are not.
bool Below(connection::DbVersion v, int major, int minor) {
  return v.major < major || (v.major == major && v.minor < minor);
}

}  // namespace

const std::vector<DataTypeInfo>& DataTypeCatalog(common::DbKind kind) {
  static const auto* const kMySQL = new std::vector<DataTypeInfo>{
      {"TINYINT", "小整数(-128~127)", "Small integer (-128~127)"},
      {"SMALLINT", "小整数", "Small integer"},
      {"MEDIUMINT", "中等整数", "Medium integer"},
      {"INT", "整数", "Integer"},
      {"BIGINT", "大整数", "Big integer"},
      {"FLOAT", "单精度浮点数", "Single precision float"},
      {"DOUBLE", "双精度浮点数", "Double precision float"},
      {"DECIMAL", "精确小数", "Exact decimal"},
      {"DATE", "日期", "Date"},
      {"TIME", "时间", "Time"},
      {"DATETIME", "日期时间", "Date and time"},
      {"TIMESTAMP", "时间戳", "Timestamp"},
      {"YEAR", "年份", "Year"},
      {"CHAR", "定长字符串", "Fixed-length string"},
      {"VARCHAR", "变长字符串", "Variable-length string"},
      {"TINYTEXT", "短文本", "Short text"},
      {"TEXT", "文本", "Text"},
      {"MEDIUMTEXT", "中等文本", "Medium text"},
      {"LONGTEXT", "长文本", "Long text"},
      {"BINARY", "二进制字符串", "Binary string"},
      {"VARBINARY", "变长二进制", "Variable binary"},
      {"TINYBLOB", "小二进制", "Tiny binary"},
      {"BLOB", "二进制", "Binary"},
      {"MEDIUMBLOB", "中等二进制", "Medium binary"},
      {"LONGBLOB", "长二进制", "Long binary"},
      {"ENUM", "枚举", "Enumeration"},
      {"SET", "集合", "Set"},
      {"JSON", "JSON 数据（5.7+）", "JSON data (5.7+)"},
  };
  static const auto* const kPostgreSQL = new std::vector<DataTypeInfo>{
      {"SMALLINT", "小整数", "Small integer"},
      {"INT", "整数", "Integer"},
      {"BIGINT", "大整数", "Big integer"},
      {"REAL", "单精度浮点数", "Single precision float"},
      {"DOUBLE PRECISION", "双精度浮点数", "Double precision float"},
      {"NUMERIC", "精确小数", "Exact decimal"},
      {"DECIMAL", "精确小数", "Exact decimal"},
      {"DATE", "日期", "Date"},
      {"TIME", "时间", "Time"},
      {"TIMESTAMP", "时间戳", "Timestamp"},
      {"INTERVAL", "时间间隔", "Time interval"},
      {"CHAR", "定长字符串", "Fixed-length string"},
      {"VARCHAR", "变长字符串", "Variable-length string"},
      {"TEXT", "文本", "Text"},
      {"BYTEA", "二进制", "Binary"},
      {"BOOLEAN", "布尔值", "Boolean"},
      {"JSON", "JSON 数据", "JSON data"},
      {"JSONB", "二进制 JSON（9.4+）", "Binary JSON (9.4+)"},
      {"UUID", "UUID 标识", "UUID identifier"},
  };
  // SQLite, and any value outside the listed enumerators, falls through the switch to this empty
  // list.
  static const auto* const kNone = new std::vector<DataTypeInfo>();
  switch (kind) {
    case common::DbKind::kMySQL:
      return *kMySQL;
    case common::DbKind::kPostgreSQL:
      return *kPostgreSQL;
    case common::DbKind::kSQLite:
      break;
  }
  return *kNone;
}

std::vector<DataTypeInfo> DataTypesFor(common::DbKind kind, connection::DbVersion version) {
  // A default-constructed version stands for unknown and drops nothing, so an unreadable version
  // shows every type.
  const bool known = !(version == connection::DbVersion{});
  std::string_view dropped;
  // At most one key is dropped per kind: MySQL 5.6 loses JSON and keeps 27 entries, PostgreSQL 9.3
  // loses JSONB and keeps 18.
  if (known && kind == common::DbKind::kMySQL && Below(version, 5, 7)) dropped = "JSON";
  if (known && kind == common::DbKind::kPostgreSQL && Below(version, 9, 4)) dropped = "JSONB";
  std::vector<DataTypeInfo> out;
  for (const DataTypeInfo& t : DataTypeCatalog(kind)) {
    // With nothing dropped, dropped stays empty and matches no catalog key, so every entry is
    // copied in catalog order.
    if (t.key != dropped) out.push_back(t);
  }
  return out;
}

}  // namespace catalog
