#include "connection/request.h"

#include "common/strings.h"

namespace connection {

std::optional<std::string> RequestString(http::Response& res, const nlohmann::json& request,
                                         std::string_view key, bool required) {
  if (request.is_object()) {
    auto it = request.find(key);
    if (it != request.end() && it->is_string()) {
      const std::string& v = it->get_ref<const std::string&>();
      if (!required || !common::TrimSpace(v).empty()) return v;
    }
  }
  http::ReplyError(res, 400, std::string(key) + " 参数格式不正确");
  return std::nullopt;
}

namespace {

bool IsNonBlankText(const nlohmann::json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_string() &&
         !common::TrimSpace(it->get_ref<const std::string&>()).empty();
}

}  // namespace

std::optional<PooledConn> InitPooledConnect(const http::Request& req, http::Response& res) {
  auto body = http::ParseBodyObject(req);
  if (!body.ok()) {
    http::ReplyError(res, 400, body.status());
    return std::nullopt;
  }
  if (!IsNonBlankText(*body, "dbType")) {
    http::ReplyError(res, 400, "dbType 参数格式不正确");
    return std::nullopt;
  }
  if (!IsNonBlankText(*body, "dsn")) {
    http::ReplyError(res, 400, "dsn 参数格式不正确");
    return std::nullopt;
  }
  ConnectionMap conn = {{"dbType", (*body)["dbType"].get<std::string>()},
                        {"dsn", (*body)["dsn"].get<std::string>()}};
  auto pooled = PooledConnect(conn, *body);
  if (!pooled.ok()) {
    http::ReplyError(res, 500, pooled.status());
    return std::nullopt;
  }
  return std::move(*pooled);
}

}  // namespace connection
