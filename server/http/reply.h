// Answer helpers shared by every API handler, and the body reader.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/status.h"

namespace http {

using Request = httplib::Request;
using Response = httplib::Response;
using Handler = void (*)(const Request&, Response&);
using ContentReader = httplib::ContentReader;
// A handler that reads the request body itself, as it arrives (uploads): the body has not been
// read when it runs, and req.body stays empty.
using StreamHandler = void (*)(const Request&, Response&, const ContentReader&);

// Sends body with "application/json; charset=utf-8".
void ReplyJson(Response& res, int status, const nlohmann::json& body);
// Sends {"error": message}.
void ReplyError(Response& res, int status, std::string_view message);
inline void ReplyError(Response& res, int status, const common::Status& s) {
  ReplyError(res, status, s.message());
}
// The request body as the server read it, whatever its Content-Type, or why it is not all
// there: "http: request body too large" when it is longer than its route's cap (the rest was
// never read), or the failure of the transfer ("unexpected EOF", ...).
common::Result<std::string_view> RequestBody(const Request& req);
// Called by the server, on the thread that then runs the handler: RequestBody(req) fails with
// message for this request. An empty message clears it.
void SetRequestBodyFailure(const Request& req, std::string message);

// Reads the body as one JSON object (the request map). The failure carries the JSON
// reader's message, or RequestBody()'s.
common::Result<nlohmann::json> ParseBodyObject(const Request& req);

}  // namespace http
