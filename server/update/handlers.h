// The update check endpoint.
#pragma once

#include "http/reply.h"

namespace update {

// POST /api/check-version: the body is ignored; always a ClientVersionResponse.
void HandleCheckVersion(const http::Request& req, http::Response& res);

}  // namespace update
