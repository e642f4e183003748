/*
 * Turns an original and an edited list of index or foreign-key definitions into preview SQL.
 * DiffPreview serves both: it validates the table name and keys each list by name through
 * IndexDefinitionsByName or ForeignKeyDefinitionsByName. It then compares the two maps with the
 * definitions' defaulted operator==, and the Drop*Sql and Create*Sql builders supply the dialect's
 * statement text. Foreign-key actions are normalised before that comparison, so an action that
 * differs only in case or spacing is not a change.
 */
#include "preview/keys.h"

#include "common/strings.h"
#include "preview/patterns.h"

namespace preview {

using common::Status;

namespace {

constexpr auto kForeignKeyActions = std::to_array<std::string_view>(
    {"CASCADE", "NO ACTION", "RESTRICT", "SET DEFAULT", "SET NULL"});
// Fails the build if an entry is added out of order, which would make ContainsName's binary search
// miss names.
static_assert(std::is_sorted(kForeignKeyActions.begin(), kForeignKeyActions.end()));

// Checks the table and both lists (the original first), then emits drops for names that went
// away or changed (ascending name order), then creates for names that are new or changed.
template <typename Def, typename ByNameFn, typename DropFn, typename CreateFn>
common::Result<std::string> DiffPreview(std::string_view table, const std::vector<Def>& original,
                                        const std::vector<Def>& current, ByNameFn by_name,
                                        DropFn drop, CreateFn create) {
  // The checks run in a fixed order (table, then original, then current), so the reported failure
  // is the earliest of these.
  Status s = ValidateTableName(table);
  if (!s.ok()) return s;
  auto before = by_name(original);
  if (!before.ok()) return before.status();
  auto after = by_name(current);
  if (!after.ok()) return after.status();
  std::vector<std::string> statements;
  // Both maps are std::map, so each phase runs in ascending name order. Example: original {a, b},
  // current {b changed, c} gives DROP a, DROP b, CREATE b, CREATE c; an unchanged name gives
  // nothing.
  for (const auto& [name, def] : *before) {
    auto it = after->find(name);
    // A changed definition is dropped and recreated rather than altered, and every drop precedes
    // every create, so the old object is gone before one with its name is made.
    if (it == after->end() || !(it->second == def)) statements.push_back(drop(name));
  }
  for (const auto& [name, def] : *after) {
    auto it = before->find(name);
    // The create uses the current map's copy, which for foreign keys carries the normalised
    // actions.
    if (it == before->end() || !(it->second == def)) statements.push_back(create(def));
  }
  return JoinStatements(statements);
}

}  // namespace

std::string NormalizedForeignKeyAction(std::string_view action) {
  // Example: "  set   null " splits into set and null, joins to "set null" and upper-cases to "SET
  // NULL"; an empty or all-blank action gives RESTRICT.
  if (common::IsBlank(action)) return "RESTRICT";
  return common::ToUpper(common::Join(common::SplitFields(action), " "));
}

std::string QuotedIdentifiers(const Generator& g, const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out.append(", ");
    out.append(QuoteIdentifier(g, n));
  }
  return out;
}

common::Result<IndexMap> IndexDefinitionsByName(const std::vector<IndexDefinition>& list) {
  IndexMap out;
  for (const IndexDefinition& index : list) {
    // Definitions are checked in list order, so the first bad one decides the message; a repeated
    // name shows up as emplace reporting no insertion.
    if (common::IsBlank(index.name)) return Status::Error("索引名称不能为空");
    if (index.columns.empty()) return Status::Error("索引字段不能为空");
    if (!out.emplace(index.name, index).second) {
      return Status::Error("索引名称重复: " + index.name);
    }
  }
  return out;
}

common::Result<ForeignKeyMap> ForeignKeyDefinitionsByName(
    const std::vector<ForeignKeyDefinition>& list) {
  ForeignKeyMap out;
  for (const ForeignKeyDefinition& fk : list) {
    if (common::IsBlank(fk.name)) return Status::Error("外键名称不能为空");
    if (fk.columns.empty() || fk.reference_columns.empty()) {
      return Status::Error("外键字段不能为空");
    }
    if (fk.columns.size() != fk.reference_columns.size()) {
      return Status::Error("外键字段数量必须一致");
    }
    if (common::IsBlank(fk.reference_table)) return Status::Error("引用表不能为空");
    // The stored copy holds the normalised actions, so both the table lookup below and
    // DiffPreview's equality test see one canonical spelling.
    ForeignKeyDefinition normalized = fk;
    normalized.on_delete = NormalizedForeignKeyAction(fk.on_delete);
    normalized.on_update = NormalizedForeignKeyAction(fk.on_update);
    // Example: "cascade" passes as CASCADE, while "delete" normalises to DELETE and is refused.
    if (!ContainsName(kForeignKeyActions, normalized.on_delete) ||
        !ContainsName(kForeignKeyActions, normalized.on_update)) {
      return Status::Error("不支持的外键动作");
    }
    if (out.count(fk.name)) return Status::Error("外键名称重复: " + fk.name);
    out.emplace(fk.name, std::move(normalized));
  }
  return out;
}

std::string DropIndexSql(const Generator& g, std::string_view schema, std::string_view table,
                         const std::string& name) {
  // MySQL names the table alongside the index; otherwise the index name itself is qualified with
  // the schema, the way a table would be.
  if (g.IsMySQL()) {
    return "DROP INDEX " + QuoteIdentifier(g, name) + " ON " + QualifiedTable(g, schema, table);
  }
  return "DROP INDEX " + QualifiedTable(g, schema, name);
}

std::string CreateIndexSql(const Generator& g, std::string_view schema, std::string_view table,
                           const IndexDefinition& index) {
  return std::string(index.unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " " +
         QuoteIdentifier(g, index.name) + " ON " + QualifiedTable(g, schema, table) + " (" +
         QuotedIdentifiers(g, index.columns) + ")";
}

std::string DropForeignKeySql(const Generator& g, std::string_view schema, std::string_view table,
                              const std::string& name) {
  return "ALTER TABLE " + QualifiedTable(g, schema, table) +
         (g.IsMySQL() ? " DROP FOREIGN KEY " : " DROP CONSTRAINT ") + QuoteIdentifier(g, name);
}

std::string CreateForeignKeySql(const Generator& g, std::string_view schema, std::string_view table,
                                const ForeignKeyDefinition& fk) {
  // Only an empty reference schema falls back to the table's schema; a blank but non-empty one is
  // used as given.
  std::string_view ref_schema = fk.reference_schema.empty() ? schema : fk.reference_schema;
  // The actions are appended unquoted; on the DiffPreview path they come from
  // ForeignKeyDefinitionsByName and are therefore entries of kForeignKeyActions.
  return "ALTER TABLE " + QualifiedTable(g, schema, table) + " ADD CONSTRAINT " +
         QuoteIdentifier(g, fk.name) + " FOREIGN KEY (" + QuotedIdentifiers(g, fk.columns) +
         ") REFERENCES " + QualifiedTable(g, ref_schema, fk.reference_table) + " (" +
         QuotedIdentifiers(g, fk.reference_columns) + ") ON DELETE " + fk.on_delete +
         " ON UPDATE " + fk.on_update;
}

common::Result<std::string> PreviewIndexes(const Generator& g, std::string_view schema,
                                           std::string_view table,
                                           const std::vector<IndexDefinition>& original,
                                           const std::vector<IndexDefinition>& current) {
  return DiffPreview(
      table, original, current, IndexDefinitionsByName,
      [&](const std::string& name) { return DropIndexSql(g, schema, table, name); },
      [&](const IndexDefinition& d) { return CreateIndexSql(g, schema, table, d); });
}

common::Result<std::string> PreviewForeignKeys(const Generator& g, std::string_view schema,
                                               std::string_view table,
                                               const std::vector<ForeignKeyDefinition>& original,
                                               const std::vector<ForeignKeyDefinition>& current) {
  return DiffPreview(
      table, original, current, ForeignKeyDefinitionsByName,
      [&](const std::string& name) { return DropForeignKeySql(g, schema, table, name); },
      [&](const ForeignKeyDefinition& d) { return CreateForeignKeySql(g, schema, table, d); });
}

}  // namespace preview
