// Index and foreign-key lists: the original and the edited list are compared by name, and
// whatever went away or changed is dropped before whatever is new or changed is created.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "preview/dialect.h"
#include "preview/records.h"

namespace preview {

using IndexMap = std::map<std::string, IndexDefinition>;
using ForeignKeyMap = std::map<std::string, ForeignKeyDefinition>;

common::Result<std::string> PreviewIndexes(const Generator& g, std::string_view schema,
                                           std::string_view table,
                                           const std::vector<IndexDefinition>& original,
                                           const std::vector<IndexDefinition>& current);
common::Result<std::string> PreviewForeignKeys(const Generator& g, std::string_view schema,
                                               std::string_view table,
                                               const std::vector<ForeignKeyDefinition>& original,
                                               const std::vector<ForeignKeyDefinition>& current);

// Checks every definition and keys them by name (names as received, case-sensitive).
common::Result<IndexMap> IndexDefinitionsByName(const std::vector<IndexDefinition>& list);
// As above; the stored definitions carry normalised actions.
common::Result<ForeignKeyMap> ForeignKeyDefinitionsByName(
    const std::vector<ForeignKeyDefinition>& list);

// Blank gives RESTRICT; otherwise the words upper-cased and joined by single blanks.
std::string NormalizedForeignKeyAction(std::string_view action);
// The quoted names joined by ", ".
std::string QuotedIdentifiers(const Generator& g, const std::vector<std::string>& names);

std::string DropIndexSql(const Generator& g, std::string_view schema, std::string_view table,
                         const std::string& name);
std::string CreateIndexSql(const Generator& g, std::string_view schema, std::string_view table,
                           const IndexDefinition& index);
std::string DropForeignKeySql(const Generator& g, std::string_view schema, std::string_view table,
                              const std::string& name);
std::string CreateForeignKeySql(const Generator& g, std::string_view schema, std::string_view table,
                                const ForeignKeyDefinition& fk);

}  // namespace preview
