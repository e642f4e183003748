/*
 * Implements each /api/sql-preview handler as one call of Serve. Serve reads the body, decodes it
 * into that endpoint's request record together with a Generator, and passes both to a lambda that
 * forwards the record's fields to the matching preview generator. The first step to fail answers
 * 400 and stops; otherwise WriteGeneratedPreview answers 400 with the generator's error or 200
 * with its SQL. Handlers differ only in record type and forwarded fields, and schema always comes
 * from the record's scope.
 */
#include "preview/handlers.h"

#include "preview/keys.h"
#include "preview/request.h"
#include "preview/rows.h"
#include "preview/table_alter.h"
#include "preview/table_create.h"

namespace preview {

void WriteGeneratedPreview(http::Response& res, const common::Result<std::string>& sql) {
  // A generator failure is answered with 400 and its status, the same code as a malformed request.
  if (!sql.ok()) return http::ReplyError(res, 400, sql.status());
  http::ReplyJson(res, 200, nlohmann::json{{"code", 200}, {"sql", *sql}});
}

namespace {

// Decodes the body into Record and answers with what generate(generator, record) returns.
template <typename Record, typename GenerateFn>
void Serve(const http::Request& req, http::Response& res, GenerateFn generate) {
  auto body = http::RequestBody(req);
  // Only an unreadable body gets the "请求格式不正确: " prefix; decoding failures keep their own message.
  if (!body.ok()) return http::ReplyError(res, 400, "请求格式不正确: " + body.status().message());
  // The decoded value carries the Generator along with the record, and both go to the lambda.
  auto decoded = DecodePreviewRequest<Record>(*body);
  if (!decoded.ok()) return http::ReplyError(res, 400, decoded.status());
  WriteGeneratedPreview(res, generate(decoded->generator, decoded->record));
}

}  // namespace

void HandlePreviewRowInsert(const http::Request& req, http::Response& res) {
  // Each lambda only reorders record fields into its generator's parameters; the update and delete
  // previews also receive where, and every row preview receives column_types.
  Serve<RowInsertRequest>(req, res, [](const Generator& g, const RowInsertRequest& r) {
    return PreviewRowInsert(g, r.scope.schema, r.table, r.values, r.column_types);
  });
}

void HandlePreviewRowUpdate(const http::Request& req, http::Response& res) {
  Serve<RowUpdateRequest>(req, res, [](const Generator& g, const RowUpdateRequest& r) {
    return PreviewRowUpdate(g, r.scope.schema, r.table, r.values, r.where, r.column_types);
  });
}

void HandlePreviewRowDelete(const http::Request& req, http::Response& res) {
  Serve<RowDeleteRequest>(req, res, [](const Generator& g, const RowDeleteRequest& r) {
    return PreviewRowDelete(g, r.scope.schema, r.table, r.where, r.column_types);
  });
}

void HandlePreviewObject(const http::Request& req, http::Response& res) {
  Serve<ObjectSqlRequest>(req, res, [](const Generator& g, const ObjectSqlRequest& r) {
    return PreviewObjectSql(g, r.scope.schema, r.table, r.action);
  });
}

void HandlePreviewIndexes(const http::Request& req, http::Response& res) {
  Serve<IndexChangesRequest>(req, res, [](const Generator& g, const IndexChangesRequest& r) {
    return PreviewIndexes(g, r.scope.schema, r.table, r.original, r.current);
  });
}

void HandlePreviewForeignKeys(const http::Request& req, http::Response& res) {
  Serve<ForeignKeyChangesRequest>(
      req, res, [](const Generator& g, const ForeignKeyChangesRequest& r) {
        return PreviewForeignKeys(g, r.scope.schema, r.table, r.original, r.current);
      });
}

void HandlePreviewCreateTable(const http::Request& req, http::Response& res) {
  Serve<CreateTableRequest>(req, res, [](const Generator& g, const CreateTableRequest& r) {
    return PreviewCreateTable(g, r.scope.schema, r.table, r.columns, r.comment, r.charset,
                              r.collation);
  });
}

void HandlePreviewAlterTable(const http::Request& req, http::Response& res) {
  Serve<AlterTableRequest>(req, res, [](const Generator& g, const AlterTableRequest& r) {
    return PreviewAlterTable(g, r.scope.schema, r.table, r.changes);
  });
}

void HandlePreviewTableInfo(const http::Request& req, http::Response& res) {
  Serve<TableInfoRequest>(req, res, [](const Generator& g, const TableInfoRequest& r) {
    return PreviewTableInfo(g, r.scope.schema, r.table, r.new_name, r.original_comment, r.comment);
  });
}

}  // namespace preview
