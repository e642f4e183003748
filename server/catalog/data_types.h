// The column types the table designer offers, per database kind, with a Chinese and an English
// description of each. The catalogs are constants; a filtered answer is a new list.
#pragma once

#include <string>
#include <vector>

#include "common/db_kind.h"
#include "connection/version_parse.h"

namespace catalog {

struct DataTypeInfo {
  std::string key;  // the type name
  std::string zh;
  std::string en;
};

// MySQL (28 entries, TINYINT first) or PostgreSQL (19 entries). SQLite has none (empty list).
const std::vector<DataTypeInfo>& DataTypeCatalog(common::DbKind kind);

// The catalog of the kind for a server of the given version: without JSON below MySQL 5.7 and
// without JSONB below PostgreSQL 9.4. Version 0.0 means unknown and gives the whole catalog.
std::vector<DataTypeInfo> DataTypesFor(common::DbKind kind, connection::DbVersion version);

}  // namespace catalog
