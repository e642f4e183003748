// The /api/sql-preview endpoints: decode the request, call the generator, answer
// {"code":200,"sql":…} or 400 {"error":…}.
#pragma once

#include <string>

#include "common/status.h"
#include "http/reply.h"

namespace preview {

void HandlePreviewRowInsert(const http::Request& req, http::Response& res);
void HandlePreviewRowUpdate(const http::Request& req, http::Response& res);
void HandlePreviewRowDelete(const http::Request& req, http::Response& res);
void HandlePreviewObject(const http::Request& req, http::Response& res);
void HandlePreviewIndexes(const http::Request& req, http::Response& res);
void HandlePreviewForeignKeys(const http::Request& req, http::Response& res);
void HandlePreviewCreateTable(const http::Request& req, http::Response& res);
void HandlePreviewAlterTable(const http::Request& req, http::Response& res);
void HandlePreviewTableInfo(const http::Request& req, http::Response& res);

// 400 {"error": message} on failure, else 200 {"code": 200, "sql": text}.
void WriteGeneratedPreview(http::Response& res, const common::Result<std::string>& sql);

}  // namespace preview
