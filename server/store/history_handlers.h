// The four /api/query-history endpoints. None needs a database connection.
#pragma once

#include "http/reply.h"

namespace store {

// {"page", "page_size"} → {"entries", "total", "page", "page_size", "total_pages"}. A body that
// cannot be read gives page 1 of 50; a page below 1 becomes 1, a page size outside 1..200 50.
void HandleListQueryHistory(const http::Request& req, http::Response& res);
// → the setting in force {"max_records", "max_days"}.
void HandleGetQueryHistoryConfig(const http::Request& req, http::Response& res);
// {"max_records", "max_days"} (negative values stored as 0) → {"success": true}; trims at once.
void HandleSaveQueryHistoryConfig(const http::Request& req, http::Response& res);
// Deletes every record → {"success": true}.
void HandleClearQueryHistory(const http::Request& req, http::Response& res);

}  // namespace store
