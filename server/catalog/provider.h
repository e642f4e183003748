// Reading a MySQL or PostgreSQL catalog. Each operation runs exactly one catalog query with its
// values bound as parameters (index and foreign-key columns are grouped by the server), and
// returns either the complete list or the first failure, never a partial list. SQLite has no
// provider: the endpoints that serve it run their own queries.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/records.h"
#include "common/db_kind.h"
#include "common/status.h"
#include "db/handle.h"
#include "db/value.h"

namespace catalog {

// Every call takes the handle to read and the cancel token of the request it serves (null: none).
class Provider {
 public:
  virtual ~Provider() = default;
  virtual common::Result<std::vector<Column>> GetColumns(db::Handle& db, const ObjectRef& ref,
                                                         const db::CancelToken* cancel) = 0;
  virtual common::Result<std::vector<ForeignKey>> GetForeignKeys(db::Handle& db,
                                                                 const ObjectRef& ref,
                                                                 const db::CancelToken* cancel) = 0;
  virtual common::Result<std::vector<Index>> GetIndexes(db::Handle& db, const ObjectRef& ref,
                                                        const db::CancelToken* cancel) = 0;
  // Tables before views, each group in byte-wise name order (see SortObjects).
  virtual common::Result<std::vector<Object>> ListObjects(db::Handle& db, const Scope& scope,
                                                          const db::CancelToken* cancel) = 0;
};

// The tables and views of scope.database (which must not be blank: "数据库不能为空").
// Columns, indexes and foreign keys are looked up by ref.database and ref.name.
class MySQLProvider : public Provider {
 public:
  common::Result<std::vector<Column>> GetColumns(db::Handle& db, const ObjectRef& ref,
                                                 const db::CancelToken* cancel) override;
  common::Result<std::vector<ForeignKey>> GetForeignKeys(db::Handle& db, const ObjectRef& ref,
                                                         const db::CancelToken* cancel) override;
  common::Result<std::vector<Index>> GetIndexes(db::Handle& db, const ObjectRef& ref,
                                                const db::CancelToken* cancel) override;
  common::Result<std::vector<Object>> ListObjects(db::Handle& db, const Scope& scope,
                                                  const db::CancelToken* cancel) override;
};

// The tables, partitioned tables and views of every user schema of the connected database.
// Per-table operations look in ref.schema, or "public" when that is blank; ref.database is not
// used (the handle is connected to the request's database already).
class PostgreSQLProvider : public Provider {
 public:
  common::Result<std::vector<Column>> GetColumns(db::Handle& db, const ObjectRef& ref,
                                                 const db::CancelToken* cancel) override;
  common::Result<std::vector<ForeignKey>> GetForeignKeys(db::Handle& db, const ObjectRef& ref,
                                                         const db::CancelToken* cancel) override;
  common::Result<std::vector<Index>> GetIndexes(db::Handle& db, const ObjectRef& ref,
                                                const db::CancelToken* cancel) override;
  common::Result<std::vector<Object>> ListObjects(db::Handle& db, const Scope& scope,
                                                  const db::CancelToken* cancel) override;
};

// A fresh provider for the kind text, read after trimming and lower-casing ("mysql",
// "postgresql"). Anything else fails with "不支持的数据库类型: <kind as passed>".
common::Result<std::unique_ptr<Provider>> NewProvider(std::string_view kind);
// The same for a parsed kind; SQLite fails with "不支持的数据库类型: sqlite3".
common::Result<std::unique_ptr<Provider>> NewProvider(common::DbKind kind);

// A stable sort: tables (rank 0) before views (1) before anything else (2); objects of one type
// in byte-wise name order. The schema plays no part.
void SortObjects(std::vector<Object>& objects);

// A MySQL default as text: NULL stays null, byte strings and texts as they are, other values in
// their plain text form (integers in decimal).
std::optional<std::string> NormalizeDefaultValue(const db::Value& raw);

// A PostgreSQL referential action code as its rule words: a → NO ACTION, c → CASCADE,
// d → SET DEFAULT, n → SET NULL, r → RESTRICT (case-insensitive); anything else upper-cased.
std::string PostgresRuleName(std::string_view code);

// The elements of a PostgreSQL text array literal ({a,"b c","d\"e"}), in order. Fails on text
// that is not a one-dimensional array literal or holds a NULL element.
common::Result<std::vector<std::string>> DecodePostgresTextArray(std::string_view text);

// A server-side comma concatenation split on ","; an empty text gives an empty list.
std::vector<std::string> SplitConcatenated(std::string_view text);

}  // namespace catalog
