/*
 * HTTP handlers for running SQL from the workspace and exporting a query as CSV. Each cleans the
 * text with CleanSQL and TrimTrailingSemicolons. HandleExecuteSQL and HandleExportData then
 * classify it with ParseSQLStatements, while HandleExecuteSQLReal runs it straight as a batch.
 * Database work runs under a CancelToken that a ClientWatch fires when the client disconnects, and
 * HandleExecuteSQL records each outcome in the query history.
 */
#include "sqlexec/handlers.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "common/log.h"
#include "common/strings.h"
#include "common/time_fmt.h"
#include "connection/request.h"
#include "sqlexec/classify.h"
#include "sqlexec/clean.h"
#include "sqlexec/client_watch.h"
#include "sqlexec/csv.h"
#include "sqlexec/execute.h"
#include "store/history.h"

namespace sqlexec {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A plain line on standard output (no time stamp).
void PrintLine(const std::string& text) {
  common::ConsoleWrite(common::ConsoleStream::kStdout, text + "\n");
}

// The request's text value of key, or nullopt when it is missing or not a string.
std::optional<std::string> TextField(const nlohmann::json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A request without a usable sql (or database, for the export) ends with 500 and no body.
void ReplyEmpty500(http::Response& res) {
  res.status = 500;
  res.body.clear();
}

nlohmann::json ExecuteAnswer(int64_t rows) {
  return {{"code", 200}, {"type", "execute"}, {"message", AffectedRowsMessage(rows)}};
}

}  // namespace

void HandleExecuteSQL(const http::Request& req, http::Response& res) {
  const Clock::time_point start = Clock::now();
  auto conn = connection::InitPooledConnect(req, res);
  if (!conn) {
    TL_LOG(kError, "数据库连接失败", nlohmann::json::object());
    return;
  }
  // A missing database field is recorded in the history as an empty name rather than rejected.
  const std::string database = TextField(conn->request, "database").value_or("");
  std::optional<std::string> sql = TextField(conn->request, "sql");
  if (!sql) return ReplyEmpty500(res);

  const std::string cleaned = CleanSQL(*sql);
  // The console gets the cleaned text before any further trailing semicolons are removed; every
  // later step uses text.
  PrintLine("SQL: " + cleaned);
  const std::string text(TrimTrailingSemicolons(cleaned));
  TL_LOG(kInfo, "ExecuteSQL 执行SQL语句", (nlohmann::json{{"sql", text}}));

  auto type = ParseSQLStatements(text);
  // The check is logged even when classification failed, with sqlType "other" in that case.
  const nlohmann::json check = {
      {"sqlType", StatementTypeName(type.ok() ? *type : SQLStatementType::kOther)},
      {"error", type.ok() ? nlohmann::json(nullptr) : nlohmann::json(type.status().message())}};
  TL_LOG(kInfo, "SQL类型检查", check);
  if (!type.ok()) {
    TL_LOG(kError, "SQL类型检查失败", (nlohmann::json{{"error", type.status().message()}}));
    return http::ReplyJson(res, 500, {{"sql type error", type.status().message()}});
  }

  db::CancelToken cancel;
  // Declared after cancel, so it is destroyed first: its destructor joins the watch thread before
  // the token that thread may fire goes away.
  ClientWatch watch(req, cancel);
  if (*type == SQLStatementType::kQuery) {
    auto outcome =
        RunCountedQuery(*conn->db, conn->kind, text, &cancel,
                        [](const std::string& count_sql) { PrintLine("countSQL: " + count_sql); });
    if (auto* failure = std::get_if<QueryFailure>(&outcome)) {
      nlohmann::json body = {{failure->key, failure->message}};
      // Only count-query failures carry count_sql, so only they add the sql field to the answer.
      if (!failure->count_sql.empty()) body["sql"] = failure->count_sql;
      return http::ReplyJson(res, 500, body);
    }
    QueryOutcome& q = std::get<QueryOutcome>(outcome);
    // This duration runs from the start of the request, connection included, and the row count is
    // the full count rather than the capped rows sent.
    store::RecordQuery(conn->kind, database, text, "query", q.total, MillisSince(start), "");
    nlohmann::json data = {{"columns", std::move(q.columns)},
                           {"columnTypes", std::move(q.column_types)},
                           {"rows", std::move(q.rows)},
                           {"total", q.total}};
    return http::ReplyJson(res, 200,
                           {{"code", 200}, {"type", "select"}, {"data", std::move(data)}});
  }

  // The batch is timed on its own, without connecting and cleaning.
  const Clock::time_point batch_start = Clock::now();
  BatchOutcome batch = RunStatements(*conn->db, text, &cancel);
  if (batch.failed_statement) {
    // On failure only the failing statement is recorded, with zero rows, although earlier
    // statements of the batch stay executed.
    store::RecordQuery(conn->kind, database, *batch.failed_statement,
                       store::FormatQueryType(*batch.failed_statement), 0, MillisSince(batch_start),
                       batch.error);
    return http::ReplyError(res, 500, batch.error);
  }
  // On success the whole batch text is recorded once, typed by store::FormatQueryType, with the
  // summed affected rows.
  store::RecordQuery(conn->kind, database, text, store::FormatQueryType(text), batch.rows_affected,
                     MillisSince(batch_start), "");
  http::ReplyJson(res, 200, ExecuteAnswer(batch.rows_affected));
}

// Connects straight from dbType and dsn in the body and runs any text as a batch without
// classifying it; nothing is recorded in the history.
void HandleExecuteSQLReal(const http::Request& req, http::Response& res) {
  auto body = http::ParseBodyObject(req);
  if (!body.ok()) return http::ReplyError(res, 400, body.status());
  auto db_type = connection::RequestString(res, *body, "dbType", true);
  if (!db_type) return;
  auto dsn = connection::RequestString(res, *body, "dsn", true);
  if (!dsn) return;
  auto sql = connection::RequestString(res, *body, "sql", true);
  if (!sql) return;

  auto conn = connection::PooledConnect({{"dbType", *db_type}, {"dsn", *dsn}}, *body);
  if (!conn.ok()) return http::ReplyError(res, 500, conn.status());

  const std::string cleaned = CleanSQL(*sql);
  // text views into cleaned, which must outlive it.
  const std::string_view text = TrimTrailingSemicolons(cleaned);
  // Text made only of comments, blanks or semicolons ends here with 400 instead of reaching the
  // server.
  if (common::TrimSpace(text).empty()) return http::ReplyError(res, 400, "sql 参数格式不正确");
  TL_LOG(kInfo, "ExecuteSQLReal 执行SQL语句", (nlohmann::json{{"sql", std::string(text)}}));

  db::CancelToken cancel;
  ClientWatch watch(req, cancel);
  BatchOutcome batch = RunStatements(*conn->db, text, &cancel);
  if (batch.failed_statement) return http::ReplyError(res, 500, batch.error);
  http::ReplyJson(res, 200, ExecuteAnswer(batch.rows_affected));
}

void HandleExportData(const http::Request& req, http::Response& res) {
  auto conn = connection::InitPooledConnect(req, res);
  if (!conn) return;
  std::optional<std::string> sql = TextField(conn->request, "sql");
  if (!sql) return ReplyEmpty500(res);
  // CleanSQL's result is a temporary, so the trimmed view is copied into text before that
  // temporary is destroyed.
  const std::string text(TrimTrailingSemicolons(CleanSQL(*sql)));
  common::ConsolePrint(text);
  auto type = ParseSQLStatements(text);
  const SQLStatementType shown = type.ok() ? *type : SQLStatementType::kOther;
  common::ConsolePrint(std::string(StatementTypeName(shown)) + " sqlType");
  if (!type.ok()) return http::ReplyError(res, 500, "SQL type error");
  if (*type != SQLStatementType::kQuery) {
    return http::ReplyError(res, 400, "just export select SQL");
  }

  auto file = CsvTempFile::Create();
  if (!file.ok()) return http::ReplyError(res, 500, file.status());
  {
    db::CancelToken cancel;
    ClientWatch watch(req, cancel);
    common::Status written = WriteQueryCsv(*conn->db, text, *file, &cancel);
    if (!written.ok()) return http::ReplyError(res, 500, written);
  }
  std::optional<std::string> database = TextField(conn->request, "database");
  // The database name is needed only for the file name and is checked after the export has run.
  // Without it the reply is 500 with no body, and the temporary file closes when file goes away.
  if (!database) return ReplyEmpty500(res);

  std::string name = *database;
  // Spaces become underscores, so "my db" names the file my_db_export_<stamp>.csv.
  for (char& c : name) {
    if (c == ' ') c = '_';
  }
  res.status = 200;
  res.set_header("Content-Description", "File Transfer");
  res.set_header("Content-Disposition",
                 "attachment; filename=" + name + "_export_" + common::NowCompactStamp() + ".csv");
  res.set_header("Content-Transfer-Encoding", "binary");
  res.set_header("Expires", "0");
  res.set_header("Cache-Control", "must-revalidate");
  res.set_header("Pragma", "public");
  // The file is sent from disk; httplib writes Content-Length from the size given here.
  auto shared = std::make_shared<CsvTempFile>(std::move(*file));
  const uint64_t size = shared->size();
  res.set_content_provider(
      size, "text/csv; charset=utf-8",
      [shared](size_t offset, size_t length, httplib::DataSink& sink) {
        char buf[64 * 1024];
        const size_t want = std::min(length, sizeof buf);
        const int64_t got = shared->Read(offset, buf, want);
        // A read error, or reaching the end of the file before the announced size, returns false
        // so that httplib stops sending.
        if (got <= 0) return false;
        return sink.write(buf, static_cast<size_t>(got));
      },
      [shared](bool) {});
}

}  // namespace sqlexec
