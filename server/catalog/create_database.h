// Creating a database and listing a MySQL server's character sets with their collations. Both
// work on a handle of their own, opened from the browser's encoded DSN or from plain connection
// values, and closed when the request ends.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/db_kind.h"
#include "common/status.h"
#include "db/handle.h"

namespace catalog {

// The port of the plain connection values as text: an integer in decimal, a number cut toward
// zero (3306.9 gives 3306), a non-blank string as it is; nullopt for anything else.
std::optional<std::string> PortStringValue(const nlohmann::json& request);

// The creation connection: the request's decoded dsn opened unchanged when it is a non-blank
// string ("DSN解码失败: …" when it is not Base64), otherwise a DSN built from username,
// password, host and port ("缺少用户名参数", "缺少密码参数", "缺少主机参数",
// "端口参数格式不正确"). Kinds other than MySQL and PostgreSQL fail with "不支持的数据库类型".
// The handle is request-scoped and not yet connected.
common::Result<std::shared_ptr<db::Handle>> OpenDatabaseCreateConnection(
    const nlohmann::json& request, std::string_view kind);

// The statement that creates the database: MySQL with its character set and collation,
// PostgreSQL with the name alone; every name a quoted identifier.
std::string CreateDatabaseSQL(common::DbKind kind, const std::string& name,
                              const std::string& character_set, const std::string& collation);

// The encoded DSN the browser continues with after creating name: for PostgreSQL the request's
// DSN with dbname set to name, for MySQL the request's DSN unchanged. nullopt when the request
// carries no dsn that decodes.
std::optional<std::string> MakeCreatedDatabaseDSN(const nlohmann::json& request,
                                                  common::DbKind kind, const std::string& name);

// The server's character sets, each {character_set, collation: [...], default_collation}, in the
// order the server first lists them. Collations that belong to no character set (MariaDB's
// character-set-independent ones) are left out.
common::Result<nlohmann::json> ListCollationGroups(db::Handle& db);

}  // namespace catalog
