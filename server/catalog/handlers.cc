/*
 * HTTP handlers for the catalog browser and for database creation. Most start from
 * InitPooledConnect, which answers the request itself when it fails. They then read fields from
 * the connection's request, run one catalog query or statement, and reply with JSON; table reads
 * share ReadTableRequest and ServeProviderRead. Creation, collation listing and user database
 * listing instead open a request-scoped handle that ClosedOnReturn closes on every path. Bad
 * request fields mostly answer 400, database failures 500.
 */
#include "catalog/handlers.h"

#include "catalog/create_database.h"
#include "catalog/data_types.h"
#include "catalog/provider.h"
#include "catalog/row_reader.h"
#include "catalog/table_details.h"
#include "catalog/tree.h"
#include "common/crypto.h"
#include "common/strings.h"
#include "connection/connection.h"
#include "connection/registry.h"
#include "connection/request.h"
#include "connection/ssh_tunnel.h"

namespace catalog {
namespace {

using nlohmann::json;

constexpr char kUnsupportedKind[] = "不支持的数据库类型";

// A request value read without a test. When it is absent or not a string the request is
// malformed beyond what the endpoint checks, and it is answered like a fault in the handler:
// 500 without a body.
const std::string* UncheckedString(const json& request, const char* key, http::Response& res) {
  // Resets res before setting 500, so any body or header already written is dropped; the returned
  // pointer lives as long as request.
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) {
    res = http::Response();
    res.status = 500;
    return nullptr;
  }
  return &it->get_ref<const std::string&>();
}

// The value of key when it is a string, else the empty text.
std::string OptionalString(const json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A request on one table: the pooled connection and {database, schema, table}.
struct TableRequest {
  connection::PooledConn conn;
  ObjectRef ref;
};

// The preamble, then database and table: validated (blank answers 400 "<key> 参数格式不正确")
// or read without a test (see UncheckedString). The schema is optional. Nullopt once answered.
std::optional<TableRequest> ReadTableRequest(const http::Request& req, http::Response& res,
                                             bool validated) {
  // InitPooledConnect has already answered when it returns nothing, so returning nullopt leaves
  // that answer in place.
  auto conn = connection::InitPooledConnect(req, res);
  if (!conn) return std::nullopt;
  std::string names[2];
  const char* keys[2] = {"database", "table"};
  // database is read before table, so when both are bad only the database error is answered.
  for (int i = 0; i < 2; ++i) {
    if (validated) {
      auto value = connection::RequestString(res, conn->request, keys[i], true);
      if (!value) return std::nullopt;
      names[i] = std::move(*value);
    } else {
      const std::string* value = UncheckedString(conn->request, keys[i], res);
      if (!value) return std::nullopt;
      names[i] = *value;
    }
  }
  // A missing or non-string schema becomes the empty text rather than an error.
  ObjectRef ref{names[0], OptionalString(conn->request, "schema"), names[1], ""};
  return TableRequest{std::move(*conn), std::move(ref)};
}

// A pointer to a Provider table read such as GetColumns, GetIndexes or GetForeignKeys, letting one
// template serve all three endpoints.
template <typename T>
using ProviderRead = common::Result<std::vector<T>> (Provider::*)(db::Handle&, const ObjectRef&,
                                                                  const db::CancelToken*);

// Columns, indexes and foreign keys: the table request, the kind's provider (400 for SQLite),
// one provider read under the request's cancel token (a failure answers 500, its message
// prefixed with failure_prefix unless that is empty), and 200 {"code": 200, key: to_json(list)}.
template <typename T, typename ToJson>
void ServeProviderRead(const http::Request& req, http::Response& res, bool validated,
                       ProviderRead<T> read, const char* failure_prefix, const char* key,
                       ToJson to_json) {
  auto table = ReadTableRequest(req, res, validated);
  if (!table) return;
  auto provider = NewProvider(table->conn.kind);
  // The provider's own status is discarded; the answer is always the fixed unsupported-kind text.
  if (!provider.ok()) return http::ReplyError(res, 400, kUnsupportedKind);
  db::CancelToken request_cancel;
  auto list = ((**provider).*read)(*table->conn.db, table->ref, &request_cancel);
  if (!list.ok()) {
    const common::Status& s = list.status();
    // *failure_prefix tests the first character, so an empty prefix sends the provider's message
    // unwrapped.
    return http::ReplyError(res, 500, *failure_prefix ? s.Wrap(failure_prefix) : s);
  }
  http::ReplyJson(res, 200, {{"code", 200}, {key, to_json(table->conn.kind, *list)}});
}

// Closes a request-scoped handle on every way out of the handler.
class ClosedOnReturn {
 public:
  // Takes shared ownership; Close runs in the destructor whether other owners remain or not, and
  // copying is deleted so each guard closes once.
  explicit ClosedOnReturn(std::shared_ptr<db::Handle> h) : h_(std::move(h)) {}
  ~ClosedOnReturn() { h_->Close(); }
  ClosedOnReturn(const ClosedOnReturn&) = delete;
  ClosedOnReturn& operator=(const ClosedOnReturn&) = delete;

 private:
  std::shared_ptr<db::Handle> h_;
};

}  // namespace

// MySQL lists its databases; PostgreSQL reports only the current one, trimmed and dropped if
// blank; SQLite reports its DSN as the one name. The answer is a bare array.
void HandleGetDatabases(const http::Request& req, http::Response& res) {
  auto conn = connection::InitPooledConnect(req, res);
  if (!conn) return;
  json names = json::array();
  switch (conn->kind) {
    case common::DbKind::kMySQL: {
      auto list = ListMySQLDatabases(*conn->db);
      if (!list.ok()) return http::ReplyError(res, 500, list.status());
      names = *list;
      break;
    }
    case common::DbKind::kPostgreSQL: {
      auto current = FirstColumnTexts(*conn->db, "SELECT current_database()");
      if (!current.ok()) return http::ReplyError(res, 500, current.status());
      for (const std::string& name : *current) {
        std::string trimmed(common::TrimSpace(name));
        if (!trimmed.empty()) names.push_back(std::move(trimmed));
      }
      break;
    }
    case common::DbKind::kSQLite:
      names.push_back(conn->dsn);
      break;
  }
  http::ReplyJson(res, 200, names);
}

void HandleGetUserDatabases(const http::Request& req, http::Response& res) {
  auto body = http::ParseBodyObject(req);
  if (!body.ok()) return http::ReplyError(res, 400, body.status());
  connection::ConnectionConfig cfg;
  common::Status s = connection::ConnectionConfigFromRequest(*body, "postgres", &cfg);
  // Built before the config status is tested, so a tunnel started while reading the config is
  // stopped even when the config fails.
  connection::TunnelGuard tunnel(cfg.tunnel_port);  // stopped when the answer is made, any path
  // A bad config answers 500 here, not 400 as a bad body does.
  if (!s.ok()) return http::ReplyError(res, 500, s);
  if (cfg.kind == common::DbKind::kSQLite) return http::ReplyError(res, 400, kUnsupportedKind);

  auto handle = connection::OpenRequestScopedDB(cfg.kind, cfg.dsn);
  if (!handle.ok()) return http::ReplyError(res, 500, handle.status());
  std::shared_ptr<db::Handle> db = *handle;
  ClosedOnReturn closed(db);
  // Template databases are left out of the PostgreSQL list.
  auto names =
      cfg.kind == common::DbKind::kMySQL
          ? ListMySQLDatabases(*db)
          : FirstColumnTexts(*db, "SELECT datname FROM pg_database WHERE datistemplate = false");
  if (!names.ok()) return http::ReplyError(res, 500, names.status());
  http::ReplyJson(res, 200, {{"databases", *names}});
}

void HandleGetDatabaseStructure(const http::Request& req, http::Response& res) {
  auto conn = connection::InitPooledConnect(req, res);
  if (!conn) return;
  // SQLite builds its tree directly from the handle, without a provider or a database name.
  if (conn->kind == common::DbKind::kSQLite) {
    auto tree = BuildSQLiteTree(*conn->db);
    if (!tree.ok()) return http::ReplyError(res, 500, tree.status());
    return http::ReplyJson(res, 200, *tree);
  }
  auto provider = NewProvider(conn->kind);
  if (!provider.ok()) return http::ReplyError(res, 400, provider.status());
  const std::string database = OptionalString(conn->request, "database");
  db::CancelToken request_cancel;  // the catalog query ends with the request
  // The database field is optional; an empty one is passed on as the scope's database.
  auto objects = (*provider)->ListObjects(*conn->db, Scope{database, ""}, &request_cancel);
  if (!objects.ok()) return http::ReplyError(res, 500, objects.status());
  // PostgreSQL objects are grouped into a schema tree; other kinds get the children list under the
  // database.
  if (conn->kind == common::DbKind::kPostgreSQL) {
    return http::ReplyJson(res, 200, BuildPostgresSchemaTree(database, *objects));
  }
  http::ReplyJson(res, 200, BuildObjectTreeChildrenFromObjects(database, *objects));
}

void HandleGetTableStructure(const http::Request& req, http::Response& res) {
  // Validated names, no failure prefix, each column converted with the connection's kind.
  ServeProviderRead<Column>(req, res, true, &Provider::GetColumns, "", "columns",
                            [](common::DbKind kind, const std::vector<Column>& columns) {
                              json out = json::array();
                              for (const Column& c : columns)
                                out.push_back(ColumnInfoJson(kind, c));
                              return out;
                            });
}

void HandleGetTableIndexes(const http::Request& req, http::Response& res) {
  // Names are read unchecked, so a missing database or table answers 500 without a body; failures
  // are prefixed.
  ServeProviderRead<Index>(req, res, false, &Provider::GetIndexes, "获取索引失败", "all_data",
                           IndexEntriesJson);
}

void HandleGetTableForeignKeys(const http::Request& req, http::Response& res) {
  // Same as indexes but under the key data; the kind is not needed to convert foreign keys.
  ServeProviderRead<ForeignKey>(
      req, res, false, &Provider::GetForeignKeys, "获取外键失败", "data",
      [](common::DbKind, const std::vector<ForeignKey>& keys) { return ForeignKeyInfoJson(keys); });
}

void HandleGetTablePrimaryKey(const http::Request& req, http::Response& res) {
  auto table = ReadTableRequest(req, res, true);
  if (!table) return;
  // The schema read into the request is not passed on; only database and table name the table, and
  // SQLite is not rejected here.
  auto columns =
      GetPrimaryKeyColumns(*table->conn.db, table->conn.kind, table->ref.database, table->ref.name);
  if (!columns.ok()) return http::ReplyError(res, 500, columns.status());
  http::ReplyJson(res, 200, {{"columns", *columns}});
}

void HandleGetTableComment(const http::Request& req, http::Response& res) {
  auto table = ReadTableRequest(req, res, true);
  if (!table) return;
  const common::DbKind kind = table->conn.kind;
  // SQLite is refused only after the table names were read, so a bad name is answered first.
  if (kind == common::DbKind::kSQLite) return http::ReplyError(res, 400, kUnsupportedKind);
  auto comment = GetTableComment(*table->conn.db, kind, table->ref.database, table->ref.name);
  if (!comment.ok()) return http::ReplyError(res, 500, comment.status());
  http::ReplyJson(res, 200, {{"code", 200}, {"data", {{"comment", *comment}}}});
}

void HandleExecuteIndexOperation(const http::Request& req, http::Response& res) {
  auto conn = connection::InitPooledConnect(req, res);
  if (!conn) return;
  const std::string operation = OptionalString(conn->request, "operation");
  const std::string index_name = OptionalString(conn->request, "indexName");
  // Unlike operation and indexName, table must be a string: its absence answers 500, while an
  // empty string answers 400 below.
  const std::string* table = UncheckedString(conn->request, "table", res);
  if (!table) return;
  if (index_name.empty() || table->empty()) {
    return http::ReplyError(res, 400, "索引名称和表名不能为空");
  }
  // An operation IndexOperationSQL does not accept answers 400 with its status; the statement then
  // runs on the pooled connection.
  auto sql = IndexOperationSQL(conn->kind, operation, *table, index_name);
  if (!sql.ok()) return http::ReplyError(res, 400, sql.status());
  auto run = conn->db->Exec(*sql);
  if (!run.ok()) return http::ReplyError(res, 500, run.status().Wrap("执行操作失败"));
  http::ReplyJson(res, 200, {{"code", 200}, {"data", "操作执行成功"}});
}

void HandleCreateDatabase(const http::Request& req, http::Response& res) {
  auto body = http::ParseBodyObject(req);
  if (!body.ok()) return http::ReplyError(res, 400, body.status());
  // Fields are checked in the order dbType, newDbArgs, databaseName, and the first missing one is
  // answered.
  auto db_type = body->find("dbType");
  if (db_type == body->end() || !db_type->is_string()) {
    return http::ReplyError(res, 400, "缺少数据库类型参数");
  }
  auto args = body->find("newDbArgs");
  if (args == body->end() || !args->is_object()) {
    return http::ReplyError(res, 400, "缺少新数据库参数");
  }
  auto name_field = args->find("databaseName");
  if (name_field == args->end() || !name_field->is_string()) {
    return http::ReplyError(res, 400, "缺少数据库名称参数");
  }
  const std::string name = name_field->get<std::string>();
  const std::string kind_text = db_type->get<std::string>();

  auto handle = OpenDatabaseCreateConnection(*body, kind_text);
  // Every failure from opening, whether a bad dsn, a missing field or an unsupported kind, answers
  // 400.
  if (!handle.ok()) return http::ReplyError(res, 400, handle.status());
  std::shared_ptr<db::Handle> db = *handle;
  ClosedOnReturn closed(db);

  // The handle is not yet connected, so Ping is what makes a failed connection answer 500 before
  // any statement runs.
  common::Status ping = db->Ping();
  if (!ping.ok()) return http::ReplyError(res, 500, ping);
  const common::DbKind kind = db->kind();  // MySQL or PostgreSQL: the connection refused others
  auto text_or = [&](const char* key, const char* fallback) {
    auto it = args->find(key);
    return it != args->end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  // The fallbacks are passed for PostgreSQL too, where CreateDatabaseSQL ignores them; a
  // non-string value falls back as if absent.
  auto run = db->Exec(CreateDatabaseSQL(kind, name, text_or("characterSet", "utf8mb4"),
                                        text_or("orderRule", "utf8mb4_general_ci")));
  if (!run.ok()) return http::ReplyError(res, 500, run.status());

  json answer = {{"message", "数据库创建成功"}, {"databaseName", name}};
  // Only a request that carried a decodable dsn gets a dsn back; one built from plain values gets
  // none.
  if (auto dsn = MakeCreatedDatabaseDSN(*body, kind, name)) answer["dsn"] = *dsn;
  http::ReplyJson(res, 200, answer);
}

void HandleGetDatabaseCollations(const http::Request& req, http::Response& res) {
  auto body = http::ParseBodyObject(req);
  if (!body.ok()) return http::ReplyError(res, 400, body.status());
  // The kind is always MySQL here, whatever dbType the body carries.
  auto handle = OpenDatabaseCreateConnection(*body, "mysql");
  if (!handle.ok()) return http::ReplyError(res, 400, handle.status());
  std::shared_ptr<db::Handle> db = *handle;
  ClosedOnReturn closed(db);

  common::Status ping = db->Ping();
  if (!ping.ok()) return http::ReplyError(res, 500, ping);
  auto groups = ListCollationGroups(*db);
  if (!groups.ok()) return http::ReplyError(res, 500, groups.status());
  http::ReplyJson(res, 200, *groups);
}

void HandleDataType(const http::Request& req, http::Response& res) {
  auto body = http::ParseBodyObject(req);
  if (!body.ok()) return http::ReplyError(res, 400, body.status());
  const std::string kind_text = OptionalString(*body, "dbType");
  std::optional<common::DbKind> kind = common::ParseDbKind(kind_text);
  if (!kind || *kind == common::DbKind::kSQLite) {
    return http::ReplyError(res, 400, kUnsupportedKind);
  }
  // Stays 0.0, meaning unknown, whenever the dsn is missing, is not Base64 or yields no effective
  // DSN, so the full catalog is then sent.
  connection::DbVersion version;
  const std::string dsn = OptionalString(*body, "dsn");
  if (!dsn.empty()) {
    auto decoded = common::Base64Decode(dsn);
    if (decoded.ok()) {
      auto effective = connection::EffectiveDSNForRequest(*kind, *decoded, *body);
      if (effective.ok()) {
        version = connection::ParseDbVersion(connection::GetPoolVersion(*kind, *effective));
      }
    }
  }
  json data = json::array();
  for (const DataTypeInfo& t : DataTypesFor(*kind, version)) {
    // Each entry becomes {key, info: {zh, en}}, in catalog order.
    data.push_back({{"key", t.key}, {"info", {{"zh", t.zh}, {"en", t.en}}}});
  }
  // dbType echoes the request's text as sent, not a normalized kind name.
  http::ReplyJson(res, 200, {{"code", 200}, {"data", data}, {"dbType", kind_text}});
}

}  // namespace catalog
