// The SQL execution endpoints.
#pragma once

#include "http/reply.h"

namespace sqlexec {

// POST /api/execute-sql: one counted and capped query, or a batch of statements of one type;
// records what ran in the query history.
void HandleExecuteSQL(const http::Request& req, http::Response& res);
// POST /api/execute-real: runs a script's statements as they are, no type check, no history.
void HandleExecuteSQLReal(const http::Request& req, http::Response& res);
// POST /api/export-data: one query's whole result as a CSV download.
void HandleExportData(const http::Request& req, http::Response& res);

}  // namespace sqlexec
