// The catalog records both metadata providers hand back: the objects of a database and the
// columns, indexes and foreign keys of one table. Plain values without JSON names; each endpoint
// turns them into its own answer shape.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace catalog {

// "table" or "view" as the providers produce them.
using ObjectType = std::string;

// What to list.
struct Scope {
  std::string database;
  std::string schema;
};

// One object a per-table operation is about. Callers leave type empty; no provider reads it.
struct ObjectRef {
  std::string database;
  std::string schema;
  std::string name;
  ObjectType type;
};

// One listed table or view.
struct Object {
  std::string database;
  std::string schema;
  std::string name;
  ObjectType type;
  bool operator==(const Object&) const = default;
};

struct Column {
  std::string name;
  std::string type;    // the server's own rendering: varchar(255), int unsigned, numeric(10,2)
  std::string length;  // 255, 10,2, an enum's value list, or "0"
  bool is_primary_key = false;
  bool is_unique = false;  // a column of any unique index, the primary key included
  bool is_not_null = false;
  bool is_auto_increment = false;
  std::optional<std::string> default_value;  // nullopt: no default
  std::string comment;
};

struct Index {
  std::string name;
  std::vector<std::string> columns;  // key order
  bool is_unique = false;
  bool is_primary = false;
  std::string index_type;  // MySQL upper case (BTREE, FULLTEXT), PostgreSQL lower case (btree)
  std::string comment;
  std::string status;  // "ENABLED" or "DISABLED"
};

struct ForeignKey {
  std::string name;
  std::vector<std::string> columns;
  std::string reference_schema;  // MySQL: the referenced database
  std::string reference_table;
  std::vector<std::string> reference_columns;  // pairwise with columns
  std::string on_delete;                       // CASCADE, NO ACTION, …
  std::string on_update;
};

}  // namespace catalog
