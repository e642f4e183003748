/*
 * Builds MySQL, PostgreSQL and SQLite DSNs from a map of text fields and rewrites existing DSNs to
 * point at another database or schema. ConnectionDataToStrings flattens a JSON request into that
 * map, and ConnectWithBaseData picks the builder by dbType; the builders escape or quote values so
 * a field cannot break the string's syntax. EffectiveDSNForRequest applies the per-request
 * rewrites: for PostgreSQL it splits the key/value text into fields and replaces or appends one,
 * and for MySQL it parses and reformats the DSN.
 */
#include "connection/dsn.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "common/strings.h"
#include "db/mysql_dsn.h"
#include "db/pg_conninfo.h"

namespace connection {
namespace {

std::string Get(const ConnectionMap& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

std::string NumberText(const nlohmann::json& v) {
  // The unsigned test must come first: is_number_integer is also true for unsigned values, and
  // those above INT64_MAX do not fit int64_t.
  if (v.is_number_unsigned()) return std::to_string(v.get<uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  // Fractions are cut toward zero: 3.9 gives "3", -2.7 gives "-2".
  double d = std::trunc(v.get<double>());
  // Inside the int64 range a plain conversion gives the exact digits (and "0" for -0.5).
  if (d > -9.2e18 && d < 9.2e18) return std::to_string(static_cast<long long>(d));
  // Beyond the int64 range the cast would overflow, so the value is printed with %.0f, e.g. 1e20
  // as "100000000000000000000"; 400 bytes hold the 309 digits of the largest finite double.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", d);
  return buf;
}

// Replaces the first field beginning with prefix by replacement, or appends replacement.
std::string ReplaceOrAppendField(std::string_view dsn, std::string_view prefix,
                                 std::string replacement) {
  std::vector<std::string> fields = SplitPostgresDSNFields(dsn);
  bool replaced = false;
  for (std::string& f : fields) {
    // Example: with "host=h dbname=a" and prefix "dbname=", the second field becomes the
    // replacement; with no match the replacement goes at the end.
    if (common::StartsWith(f, prefix)) {
      f = std::move(replacement);
      replaced = true;
      break;
    }
  }
  if (!replaced) fields.push_back(std::move(replacement));
  // Rejoining with single blanks normalises the spacing of the whole DSN, not only the replaced
  // field.
  return common::Join(fields, " ");
}

// The database name as the DSN path: the reader takes the name after the last "/", ends it at
// the first "?" and undoes %XX escapes, so exactly those three characters are escaped.
std::string MySQLPathEscape(std::string_view name) {
  std::string out;
  for (char c : name) {
    // Example: "a/b?c%d" becomes "a%2Fb%3Fc%25d".
    if (c == '%') {
      out += "%25";
    } else if (c == '/') {
      out += "%2F";
    } else if (c == '?') {
      out += "%3F";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

ConnectionMap ConnectionDataToStrings(const nlohmann::json& request) {
  ConnectionMap out;
  if (!request.is_object()) return out;
  // Booleans, nulls, arrays and objects are skipped, so their keys are absent from the map rather
  // than empty.
  for (const auto& [key, value] : request.items()) {
    if (value.is_string()) {
      out[key] = value.get<std::string>();
    } else if (value.is_number()) {
      out[key] = NumberText(value);
    }
  }
  return out;
}

std::string BuildMySQLDSN(const ConnectionMap& m) {
  // Only the database is escaped; the other values go in as they are, and a missing one becomes
  // empty text, e.g. "tcp(h:)" without a port.
  return Get(m, "username") + ":" + Get(m, "password") + "@tcp(" + Get(m, "host") + ":" +
         Get(m, "port") + ")/" + MySQLPathEscape(Get(m, "database")) +
         "?multiStatements=true&timeout=8s&readTimeout=60s&writeTimeout=60s";
}

std::string BuildPostgresDSN(const ConnectionMap& m) {
  return "host=" + db::QuoteConninfoValue(Get(m, "host")) +
         " port=" + db::QuoteConninfoValue(Get(m, "port")) +
         " user=" + db::QuoteConninfoValue(Get(m, "username")) +
         " password=" + db::QuoteConninfoValue(Get(m, "password")) +
         " dbname=" + db::QuoteConninfoValue(Get(m, "database")) +
         " sslmode=disable connect_timeout=8";
}

DSNAndKind ConnectWithBaseData(const ConnectionMap& m) {
  std::optional<common::DbKind> kind = common::ParseDbKind(Get(m, "dbType"));
  if (!kind) return {};
  switch (*kind) {
    case common::DbKind::kMySQL:
    case common::DbKind::kPostgreSQL: {
      auto it = m.find("dsn");
      // Any dsn key wins, even with an empty value; an empty one then reads as incomplete
      // connection data to ConnectionConfigFromRequest.
      if (it != m.end()) return {it->second, kind};
      return {*kind == common::DbKind::kMySQL ? BuildMySQLDSN(m) : BuildPostgresDSN(m), kind};
    }
    case common::DbKind::kSQLite:
      // SQLite's DSN is the database field as sent, empty when it is absent.
      return {Get(m, "database"), kind};
  }
  return {};
}

std::vector<std::string> SplitPostgresDSNFields(std::string_view dsn) {
  std::vector<std::string> fields;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < dsn.size(); ++i) {
    char c = dsn[i];
    // A backslash and the byte after it are copied together, so an escaped quote or blank neither
    // toggles quoting nor splits; a backslash as the very last byte is copied as a plain byte.
    if (c == '\\' && i + 1 < dsn.size()) {
      cur.push_back(c);
      cur.push_back(dsn[++i]);
    } else if (c == '\'') {
      quoted = !quoted;
      cur.push_back(c);
    } else if (!quoted && common::IsSpace(c)) {
      if (!cur.empty()) fields.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last field has no blank after it and is added here; empty input gives no fields.
  if (!cur.empty()) fields.push_back(std::move(cur));
  return fields;
}

std::string PostgresDSNWithKeyValue(std::string_view dsn, std::string_view key,
                                    std::string_view value) {
  std::string prefix = std::string(key) + "=";
  // Only the value is quoted; the key is written as given.
  return ReplaceOrAppendField(dsn, prefix, prefix + db::QuoteConninfoValue(value));
}

std::string PostgresDSNWithDatabase(std::string_view dsn, std::string_view name) {
  std::string_view trimmed = common::TrimSpace(name);
  // A blank name leaves the DSN untouched rather than writing an empty dbname.
  if (trimmed.empty()) return std::string(dsn);
  return PostgresDSNWithKeyValue(dsn, "dbname", trimmed);
}

std::string PostgresDSNWithSchema(std::string_view dsn, std::string_view schema) {
  std::string_view trimmed = common::TrimSpace(schema);
  if (trimmed.empty()) return std::string(dsn);
  return PostgresDSNWithKeyValue(dsn, "search_path", trimmed);
}

common::Result<std::string> MySQLDSNWithDatabase(std::string_view dsn, std::string_view name) {
  std::string_view trimmed = common::TrimSpace(name);
  if (trimmed.empty()) return std::string(dsn);
  // The whole DSN is parsed and written again, so a DSN the reader rejects fails here even though
  // only the database changes.
  auto cfg = db::ParseMySQLDSN(std::string(dsn));
  if (!cfg.ok()) return cfg.status().Wrap("MySQL DSN解析失败");
  cfg->db = std::string(trimmed);
  return db::FormatMySQLDSN(*cfg);
}

common::Result<std::string> EffectiveDSNForRequest(common::DbKind kind, std::string_view dsn,
                                                   const nlohmann::json& request) {
  // Gives the value only for a string under key; a missing key, a non-string value or a non-object
  // request all give nullptr, which leaves the DSN as it is.
  auto text = [&](const char* key) -> const nlohmann::json* {
    if (!request.is_object()) return nullptr;
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return nullptr;
    return &*it;
  };
  switch (kind) {
    case common::DbKind::kMySQL:
      if (const auto* db = text("database")) {
        return MySQLDSNWithDatabase(dsn, db->get_ref<const std::string&>());
      }
      return std::string(dsn);
    case common::DbKind::kPostgreSQL: {
      std::string out(dsn);
      // The database goes first and the schema is applied to that result: "host=h dbname=a" with
      // database "b" and schema "s" gets its dbname field replaced by b's quoted form and gains a
      // search_path field for s at the end.
      if (const auto* db = text("database")) {
        out = PostgresDSNWithDatabase(out, db->get_ref<const std::string&>());
      }
      if (const auto* schema = text("schema")) {
        out = PostgresDSNWithSchema(out, schema->get_ref<const std::string&>());
      }
      return out;
    }
    case common::DbKind::kSQLite:
      // SQLite takes neither field; its DSN stays as given.
      return std::string(dsn);
  }
  return std::string(dsn);
}

}  // namespace connection
