// The local SQLite database db-tarnlight.db: profiles, query history and settings.
// Every operation opens it, works, and closes it again; nothing keeps it open.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/free.h"
#include "common/status.h"

namespace store {

inline constexpr char kLocalDbFileName[] = "db-tarnlight.db";

using SqlParam = std::variant<std::nullptr_t, int64_t, std::string>;
// A row read back: each cell as text, nullopt for NULL.
using TextRow = std::vector<std::optional<std::string>>;

// One open connection to the local database; closes on destruction. Movable, not copyable.
class LocalDb {
 public:
  using Ptr = std::unique_ptr<sqlite3, common::Free<sqlite3_close_v2>>;
  explicit LocalDb(Ptr db) : db_(std::move(db)) {}

  // Runs one statement with bound parameters; returns the number of rows changed.
  common::Result<int64_t> Exec(const std::string& sql, const std::vector<SqlParam>& params = {});
  // Runs one query and reads every row, cells as text.
  common::Result<std::vector<TextRow>> Query(const std::string& sql,
                                             const std::vector<SqlParam>& params = {});

 private:
  Ptr db_;
};

// Opens a database file at path and ensures the schema (the four statements in order).
common::Result<LocalDb> OpenLocalDbAt(const std::string& path);
// EnsureDataDir, then OpenLocalDbAt the data directory's db-tarnlight.db.
common::Result<LocalDb> OpenLocalStore();

// Settings: one row per key, the value as text (callers store JSON), with the time of the
// last write. LoadSetting of a key never saved fails.
common::Status SaveSetting(const std::string& key, const std::string& value);
common::Result<std::string> LoadSetting(const std::string& key);

}  // namespace store
