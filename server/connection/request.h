// What handlers use to read a request: one checked text field, and the pooled-connection
// preamble of the handlers that work on a connected database.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "connection/connection.h"
#include "http/reply.h"

namespace connection {

// The value of key when it is a JSON string (and, when required, holds something other than
// white space), returned untrimmed. Otherwise answers 400 {"error": "<key> 参数格式不正确"}
// and returns nullopt; the caller then returns without answering again.
std::optional<std::string> RequestString(http::Response& res, const nlohmann::json& request,
                                         std::string_view key, bool required);

// The preamble of the handlers that work on a connected database: reads the body, requires
// non-blank text dbType and dsn, and gets the pooled handle. On any failure it has answered
// (400 for the body and the two fields, 500 with the failure's text otherwise) and returns
// nullopt; the handler then returns at once.
std::optional<PooledConn> InitPooledConnect(const http::Request& req, http::Response& res);

}  // namespace connection
