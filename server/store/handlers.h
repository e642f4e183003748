// The endpoints of the local store: saved connection profiles and the query history (the
// /api/query-history group, none of which needs a database connection).
#pragma once

#include "http/reply.h"

namespace store {

// POST /api/connection-history: {"connections": [profile objects]}, newest first. Profiles
// that cannot be opened with this installation's identity are left out silently.
void HandleGetConnectionHistory(const http::Request& req, http::Response& res);
// POST /api/connection-history/delete {"nickname": text}: {"message": "删除成功", "deleted": n}.
void HandleDeleteConnectionHistory(const http::Request& req, http::Response& res);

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
