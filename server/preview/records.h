// The plain records that the preview requests decode into. A key absent from the request
// (or null) leaves the field at its empty value.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "preview/json_value.h"

namespace preview {

// Row values or row conditions: column name to value, in ascending byte order of names.
using ValueMap = JsonMembers;
// Column name to type text.
using ColumnTypes = std::map<std::string, std::string, std::less<>>;

// The keys every preview request carries at its top level.
struct Scope {
  std::string db_type;
  std::string database;  // accepted, unused
  std::string schema;    // PostgreSQL schema; blank means "public"
};

struct ColumnDefinition {
  std::string name;
  std::string type;    // as typed: varchar, decimal(10,2), enum('a','b')
  std::string length;  // parameters used when the type text has none
  bool primary_key = false;
  bool unique = false;
  bool not_null = false;
  bool auto_increment = false;
  std::optional<std::string> default_value;  // nullopt: no default
  std::string comment;
};

struct ColumnChange {
  std::string action;  // "add", "drop", "alter" or "rename"
  std::string original_name;
  std::optional<ColumnDefinition> original;  // the column as it was, when known
  ColumnDefinition column;                   // the column as it should become
};

struct IndexDefinition {
  std::string name;
  std::vector<std::string> columns;
  bool unique = false;

  bool operator==(const IndexDefinition&) const = default;
};

struct ForeignKeyDefinition {
  std::string name;
  std::vector<std::string> columns;
  std::string reference_schema;
  std::string reference_table;
  std::vector<std::string> reference_columns;
  std::string on_delete;
  std::string on_update;

  bool operator==(const ForeignKeyDefinition&) const = default;
};

struct RowInsertRequest {
  Scope scope;
  std::string table;
  ValueMap values;
  ColumnTypes column_types;
};

struct RowUpdateRequest {
  Scope scope;
  std::string table;
  ValueMap values;
  ValueMap where;
  ColumnTypes column_types;
};

struct RowDeleteRequest {
  Scope scope;
  std::string table;
  std::vector<ValueMap> where;  // one per row
  ColumnTypes column_types;
};

struct ObjectSqlRequest {
  Scope scope;
  std::string table;
  std::string action;  // "select_all" or "drop_table"
};

struct IndexChangesRequest {
  Scope scope;
  std::string table;
  std::vector<IndexDefinition> original;
  std::vector<IndexDefinition> current;
};

struct ForeignKeyChangesRequest {
  Scope scope;
  std::string table;
  std::vector<ForeignKeyDefinition> original;
  std::vector<ForeignKeyDefinition> current;
};

struct CreateTableRequest {
  Scope scope;
  std::string table;
  std::vector<ColumnDefinition> columns;
  std::string comment;
  std::string charset;
  std::string collation;
};

struct AlterTableRequest {
  Scope scope;
  std::string table;
  std::vector<ColumnChange> changes;
};

struct TableInfoRequest {
  Scope scope;
  std::string table;
  std::string new_name;
  std::string original_comment;
  std::string comment;
};

}  // namespace preview
