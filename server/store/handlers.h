// The endpoints of the local store: saved connection profiles.
#pragma once

#include "http/reply.h"

namespace store {

// POST /api/connection-history: {"connections": [profile objects]}, newest first. Profiles
// that cannot be opened with this installation's identity are left out silently.
void HandleGetConnectionHistory(const http::Request& req, http::Response& res);
// POST /api/connection-history/delete {"nickname": text}: {"message": "删除成功", "deleted": n}.
void HandleDeleteConnectionHistory(const http::Request& req, http::Response& res);

}  // namespace store
