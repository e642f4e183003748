/*
 * Turns a create-database request into an open handle, a CREATE statement and a follow-up DSN, and
 * groups a MySQL server's collations by character set. Request fields are read through Field and
 * NonBlankText, so a request that is not an object behaves as if every field were missing.
 * Handlers open the handle first, then run CreateDatabaseSQL or ListCollationGroups on it, and
 * call MakeCreatedDatabaseDSN last.
 */
#include "catalog/create_database.h"

#include <cmath>
#include <map>

#include "catalog/row_reader.h"
#include "common/crypto.h"
#include "common/strings.h"
#include "connection/dsn.h"
#include "connection/registry.h"
#include "db/pg_conninfo.h"

namespace catalog {
namespace {

using nlohmann::json;

// A pointer into request, valid only while request lives; nullptr when request is not an object or
// lacks key.
const json* Field(const json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}

// The text of key when it is a string holding something other than white space.
std::optional<std::string> NonBlankText(const json& request, const char* key) {
  const json* v = Field(request, key);
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& s = v->get_ref<const std::string&>();
  if (common::TrimSpace(s).empty()) return std::nullopt;
  return s;
}

// Unlike the connection path, a dsn that is not valid Base64 is not an error here: it yields
// nullopt, the same as a missing dsn.
std::optional<std::string> DecodedDSN(const json& request) {
  std::optional<std::string> dsn = NonBlankText(request, "dsn");
  if (!dsn) return std::nullopt;
  auto decoded = common::Base64Decode(*dsn);
  if (!decoded.ok()) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

std::optional<std::string> PortStringValue(const json& request) {
  const json* v = Field(request, "port");
  if (!v || v->is_null()) return std::nullopt;
  if (v->is_number_unsigned()) return std::to_string(v->get<uint64_t>());
  if (v->is_number_integer()) return std::to_string(v->get<int64_t>());
  if (v->is_number_float()) {
    double d = std::trunc(v->get<double>());
    // The negated range test also rejects NaN, since every comparison with NaN is false, and keeps
    // the cast inside long long's range; -7.8 truncates to -7 and gives "-7".
    if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
    return std::to_string(static_cast<long long>(d));
  }
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    if (common::TrimSpace(s).empty()) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

common::Result<std::shared_ptr<db::Handle>> OpenDatabaseCreateConnection(const json& request,
                                                                         std::string_view kind) {
  std::optional<common::DbKind> parsed = common::ParseDbKind(kind);
  // served is tested only after the fields are read, so a bad dsn or a missing field is reported
  // ahead of an unsupported kind; it also guards each later *parsed.
  const bool served = parsed && *parsed != common::DbKind::kSQLite;
  std::string dsn;
  if (std::optional<std::string> encoded = NonBlankText(request, "dsn")) {
    auto decoded = common::Base64Decode(*encoded);
    if (!decoded.ok()) return decoded.status().Wrap("DSN解码失败");
    if (!served) return common::Status::Error("不支持的数据库类型");
    dsn = std::move(*decoded);
  } else {
    std::optional<std::string> user = NonBlankText(request, "username");
    if (!user) return common::Status::Error("缺少用户名参数");
    const json* password = Field(request, "password");
    // An empty password is accepted; only username and host must hold text other than white space.
    if (!password || !password->is_string()) return common::Status::Error("缺少密码参数");
    std::optional<std::string> host = NonBlankText(request, "host");
    if (!host) return common::Status::Error("缺少主机参数");
    std::optional<std::string> port = PortStringValue(request);
    if (!port) return common::Status::Error("端口参数格式不正确");
    if (!served) return common::Status::Error("不支持的数据库类型");
    const std::string& pass = password->get_ref<const std::string&>();
    if (*parsed == common::DbKind::kMySQL) {
      // With user root, password pw, host db and port 3306 this gives
      // root:pw@tcp(db:3306)/?multiStatements=true, naming no database.
      dsn = *user + ":" + pass + "@tcp(" + *host + ":" + *port + ")/?multiStatements=true";
    } else {
      // Each value quoted as libpq reads it, so a blank or quote cannot add or split a key.
      dsn = "host=" + db::QuoteConninfoValue(*host) + " port=" + db::QuoteConninfoValue(*port) +
            " user=" + db::QuoteConninfoValue(*user) + " password=" + db::QuoteConninfoValue(pass) +
            " dbname=postgres sslmode=disable";
    }
  }
  return connection::OpenRequestScopedDB(*parsed, dsn);
}

std::string CreateDatabaseSQL(common::DbKind kind, const std::string& name,
                              const std::string& character_set, const std::string& collation) {
  // Every kind gets the quoted name; only MySQL appends character set and collation, so for other
  // kinds those two arguments are ignored.
  std::string sql = "CREATE DATABASE " + common::QuoteIdentifier(kind, name);
  if (kind == common::DbKind::kMySQL) {
    sql += " CHARACTER SET " + common::QuoteIdentifier(kind, character_set) + " COLLATE " +
           common::QuoteIdentifier(kind, collation);
  }
  return sql;
}

std::optional<std::string> MakeCreatedDatabaseDSN(const json& request, common::DbKind kind,
                                                  const std::string& name) {
  std::optional<std::string> dsn = DecodedDSN(request);
  if (!dsn) return std::nullopt;
  // Other kinds keep the decoded DSN as it came, encoded to Base64 again.
  if (kind == common::DbKind::kPostgreSQL) {
    // The name goes in untrimmed and quoted as libpq reads it back.
    *dsn = connection::PostgresDSNWithKeyValue(*dsn, "dbname", name);
  }
  return common::Base64Encode(*dsn);
}

common::Result<json> ListCollationGroups(db::Handle& db) {
  // Only the three columns the grouping uses (MariaDB has no PAD_ATTRIBUTE), and only collations
  // that belong to a character set (MariaDB also lists ones that belong to none).
  auto rows = db.Query(
      "SELECT COLLATION_NAME, CHARACTER_SET_NAME, IS_DEFAULT FROM INFORMATION_SCHEMA.COLLATIONS "
      "WHERE CHARACTER_SET_NAME IS NOT NULL");
  if (!rows.ok()) return rows.status();
  json groups = json::array();
  // Keeps groups in the server's first-seen order while finding a set by name; emplace leaves an
  // existing entry alone, so fresh is true only on a set's first row.
  std::map<std::string, size_t> index;  // character set → position in groups
  for (const db::Row& row : rows->rows) {
    RowReader r(row);
    std::string collation = r.Text(0);
    std::string charset = r.Text(1);
    std::string is_default = r.NullableText(2);
    // The three reads report failure through the reader, checked once after all of them; one bad
    // row fails the whole list.
    if (!r.status().ok()) return r.status();
    auto [it, fresh] = index.emplace(charset, groups.size());
    if (fresh) {
      groups.push_back(
          {{"character_set", charset}, {"collation", json::array()}, {"default_collation", ""}});
    }
    json& group = groups[it->second];
    group["collation"].push_back(collation);
    // Rows (utf8mb4_bin, utf8mb4, "") and (utf8mb4_general_ci, utf8mb4, Yes) give one group with
    // both collations and default utf8mb4_general_ci; a set with no Yes row keeps an empty
    // default.
    if (is_default == "Yes") group["default_collation"] = collation;
  }
  return groups;
}

}  // namespace catalog
