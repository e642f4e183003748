/*
 * Builds JSON replies and gives handlers the request body. The server can record a body failure
 * for one request on the handler's thread; RequestBody then returns it instead of the body.
 * ParseBodyObject builds on RequestBody.
 */
#include "http/reply.h"

namespace http {

void ReplyJson(Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  // A compact dump; invalid UTF-8 in strings is replaced rather than making dump throw.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void ReplyError(Response& res, int status, std::string_view message) {
  ReplyJson(res, status, nlohmann::json{{"error", std::string(message)}});
}

namespace {

// The body failure of the request this thread is serving; handlers run on the thread that read
// the body.
struct BodyFailure {
  const Request* req = nullptr;
  std::string message;
};
thread_local BodyFailure t_body_failure;

}  // namespace

void SetRequestBodyFailure(const Request& req, std::string message) {
  // An empty message stores a null request pointer, so no request matches and the failure is
  // cleared.
  t_body_failure.req = message.empty() ? nullptr : &req;
  t_body_failure.message = std::move(message);
}

common::Result<std::string_view> RequestBody(const Request& req) {
  // The pointer comparison limits the failure to the exact Request object it was set for.
  if (t_body_failure.req == &req) return common::Status::Error(t_body_failure.message);
  return std::string_view(req.body);
}

common::Result<nlohmann::json> ParseBodyObject(const Request& req) {
  auto body = RequestBody(req);
  if (!body.ok()) return body.status();
  // An empty body fails as "EOF" without reaching the parser.
  if (body->empty()) return common::Status::Error("EOF");
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(*body);
  } catch (const nlohmann::json::exception& e) {
    return common::Status::Error(e.what());
  }
  // Arrays, strings and numbers are valid JSON but refused here.
  if (!j.is_object()) return common::Status::Error("request body is not a JSON object");
  return j;
}

}  // namespace http
