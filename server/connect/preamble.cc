/*
 * The first step of handlers working on an existing connection: InitPooledConnect reads the JSON
 * body, requires non-blank text dbType and dsn, and gets the pooled handle through PooledConnect.
 * Each failure is answered here, 400 for the body and fields and 500 for the connection, so a
 * caller that gets nullopt returns without writing the response.
 */
#include "common/strings.h"
#include "connect/connection.h"
#include "http/reply.h"

namespace connection {
namespace {

bool IsNonBlankText(const nlohmann::json& request, const char* key) {
  auto it = request.find(key);
  // A key that is missing, not a string, or only Unicode white space fails.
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
  // Values go on untrimmed; trimming is used only for the check.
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
