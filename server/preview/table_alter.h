// Column changes to an existing table, and table renames and comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "preview/dialect.h"
#include "preview/records.h"

namespace preview {

// The statements of one add, drop, alter or rename of a column of table_ref.
common::Result<std::vector<std::string>> RenderColumnChange(const Generator& g,
                                                            std::string_view table_ref,
                                                            const ColumnChange& change);

// PostgreSQL has no single statement that redefines a column: type, nullability and
// default always, then identity, uniqueness and comment changes as needed.
common::Result<std::vector<std::string>> RenderPostgresColumnAlter(const Generator& g,
                                                                   std::string_view table_ref,
                                                                   const ColumnDefinition* original,
                                                                   const ColumnDefinition& column);

// The changes in request order, joined as a statement list.
common::Result<std::string> PreviewAlterTable(const Generator& g, std::string_view schema,
                                              std::string_view table,
                                              const std::vector<ColumnChange>& changes);

// A rename when new_name is set and differs, then a comment statement when the comment
// changed.
common::Result<std::string> PreviewTableInfo(const Generator& g, std::string_view schema,
                                             std::string_view table, std::string_view new_name,
                                             std::string_view original_comment,
                                             std::string_view comment);

}  // namespace preview
