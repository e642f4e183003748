// Connection fields to driver connection strings, and the rewrites that point a connection
// string at the database and schema a request is about.
//
// The rewrites are pure functions of their inputs: pools are keyed by the text they produce.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/connection_map.h"
#include "common/db_kind.h"
#include "common/status.h"

namespace connection {

// The fields are dbType, host, port, username, password, database, nickname, the ssh_ keys, and
// whatever other text keys the request carried.
using common::ConnectionMap;

// Text values kept as they are; numbers written in decimal (fractions cut toward zero);
// booleans, nulls, lists and objects dropped with their keys. A non-object gives an empty map.
ConnectionMap ConnectionDataToStrings(const nlohmann::json& request);

// "user:password@tcp(host:port)/database?multiStatements=true&timeout=8s&readTimeout=60s&writeTimeout=60s"
// with "%", "/" and "?" in the database name written as %25, %2F and %3F, so that the DSN
// reader gives back the name as it was typed.
std::string BuildMySQLDSN(const ConnectionMap& m);
// "host=… port=… user=… password=… dbname=… sslmode=disable connect_timeout=8", every value
// written with db::QuoteConninfoValue so that blanks and quotes cannot split or add keys.
std::string BuildPostgresDSN(const ConnectionMap& m);

struct DSNAndKind {
  std::string dsn;
  std::optional<common::DbKind> kind;  // none when dbType is not a supported kind
};
// Builds the DSN of the map's kind; a "dsn" key (set only for tunnelled connections) wins for
// MySQL and PostgreSQL. SQLite's DSN is the database path.
DSNAndKind ConnectWithBaseData(const ConnectionMap& m);

// Splits a key/value connection string into its fields at runs of white space outside single
// quotes; a backslash escapes the next character. Fields keep their text exactly.
std::vector<std::string> SplitPostgresDSNFields(std::string_view dsn);

// Replaces the first field that begins with key "=" by key=quoted(value), or appends it.
std::string PostgresDSNWithKeyValue(std::string_view dsn, std::string_view key,
                                    std::string_view value);
// The DSN with dbname set to the trimmed name; unchanged when the trimmed name is empty.
std::string PostgresDSNWithDatabase(std::string_view dsn, std::string_view name);
// The DSN with search_path set to the trimmed schema; unchanged when it is empty.
std::string PostgresDSNWithSchema(std::string_view dsn, std::string_view schema);
// The MySQL DSN with its database replaced by the trimmed name (unchanged when that is empty).
// Fails with "MySQL DSN解析失败: <reader's error>".
common::Result<std::string> MySQLDSNWithDatabase(std::string_view dsn, std::string_view name);

// The DSN a request works on: for MySQL its text "database"; for PostgreSQL its text "database"
// and then its text "schema". Non-text values and other kinds leave the DSN unchanged.
common::Result<std::string> EffectiveDSNForRequest(common::DbKind kind, std::string_view dsn,
                                                   const nlohmann::json& request);

}  // namespace connection
