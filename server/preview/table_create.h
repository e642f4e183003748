// Column definitions and CREATE TABLE for the table designer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "preview/dialect.h"
#include "preview/records.h"

namespace preview {

// The SQL type of a column: type parameters win over length; ENUM/SET need a value list;
// auto-increment needs an integer type (PostgreSQL then gives SERIAL, BIGSERIAL or
// SMALLSERIAL).
common::Result<std::string> ColumnTypeSql(const Generator& g, std::string_view type_text,
                                          std::string_view length, bool auto_increment);

// NULL, CURRENT_TIMESTAMP, CURRENT_DATE, CURRENT_TIME and NOW() in any case stay keywords;
// anything else is rendered as a text value for the column type.
common::Result<std::string> RenderDefault(const Generator& g, std::string_view default_text,
                                          std::string_view type_text);

// One column definition: name, type, NOT NULL, UNIQUE, AUTO_INCREMENT, DEFAULT, COMMENT as
// the dialect has them.
common::Result<std::string> RenderColumnDefinition(const Generator& g,
                                                   const ColumnDefinition& column);

// CREATE TABLE with one column per line; PostgreSQL comments follow as statements.
common::Result<std::string> PreviewCreateTable(const Generator& g, std::string_view schema,
                                               std::string_view table,
                                               const std::vector<ColumnDefinition>& columns,
                                               std::string_view comment, std::string_view charset,
                                               std::string_view collation);

}  // namespace preview
