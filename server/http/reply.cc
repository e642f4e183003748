#include "http/reply.h"

namespace http {

void ReplyJson(Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void ReplyError(Response& res, int status, std::string_view message) {
  ReplyJson(res, status, nlohmann::json{{"error", std::string(message)}});
}

common::Result<nlohmann::json> ParseBodyObject(const Request& req) {
  if (req.body.empty()) return common::Status::Error("EOF");
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(req.body);
  } catch (const nlohmann::json::exception& e) {
    return common::Status::Error(e.what());
  }
  if (!j.is_object()) return common::Status::Error("request body is not a JSON object");
  return j;
}

}  // namespace http
