// Row edits from the data grid and the whole-table actions of the object tree. Columns are
// always listed in ascending byte order of their names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "preview/dialect.h"
#include "preview/records.h"

namespace preview {

// "INSERT INTO t (a, b) VALUES (1, 'x');", or "... DEFAULT VALUES;" with no values.
common::Result<std::string> PreviewRowInsert(const Generator& g, std::string_view schema,
                                             std::string_view table, const ValueMap& values,
                                             const ColumnTypes& types);
// "UPDATE t SET a = 1 WHERE id = 2;"; both maps must be non-empty.
common::Result<std::string> PreviewRowUpdate(const Generator& g, std::string_view schema,
                                             std::string_view table, const ValueMap& values,
                                             const ValueMap& where, const ColumnTypes& types);
// One DELETE per row, joined by line breaks; every row needs a non-empty condition.
common::Result<std::string> PreviewRowDelete(const Generator& g, std::string_view schema,
                                             std::string_view table,
                                             const std::vector<ValueMap>& where,
                                             const ColumnTypes& types);
// "select_all" or "drop_table".
common::Result<std::string> PreviewObjectSql(const Generator& g, std::string_view schema,
                                             std::string_view table, std::string_view action);

// "`a` = 1, `b` = NULL"; a value failure reads "字段 <name>: <reason>".
common::Result<std::string> RenderAssignments(const Generator& g, const ValueMap& values,
                                              const ColumnTypes& types);
// "`a` = 1 AND `b` IS NULL"; a value failure reads "条件字段 <name>: <reason>".
common::Result<std::string> RenderPredicate(const Generator& g, const ValueMap& where,
                                            const ColumnTypes& types);

}  // namespace preview
