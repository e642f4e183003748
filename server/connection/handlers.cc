#include "connection/handlers.h"

#include "common/crypto.h"
#include "common/log.h"
#include "common/strings.h"
#include "connection/request.h"
#include "connection/session_cookie.h"
#include "connection/ssh_tunnel.h"
#include "store/profiles.h"

namespace connection {
namespace {

// Saving a profile is best effort: a failure is printed and the answer stays as it is.
void SaveProfileOrPrint(const std::string& nickname, const ConnectionMap& map) {
  common::Status s = store::SaveConnectionHistoryClean(nickname, map);
  if (s.ok()) return;
  common::ConsoleWrite(common::ConsoleStream::kStdout, "保存连接历史失败: " + s.message() + "\n");
}

}  // namespace

void HandleTestConnection(const http::Request& req, http::Response& res) {
  auto body = http::ParseBodyObject(req);
  if (!body.ok()) return http::ReplyError(res, 400, body.status());

  ConnectionConfig cfg;
  common::Status s = ConnectionConfigFromRequest(*body, "postgres", &cfg);
  TunnelGuard tunnel(cfg.tunnel_port);  // the test leaves no tunnel behind, on any path
  if (!s.ok()) return http::ReplyError(res, 500, s);

  auto version = ProbeConnection(cfg);
  if (!version.ok()) return http::ReplyError(res, 500, version.status());

  auto nickname = cfg.stored.find("nickname");
  if (nickname != cfg.stored.end()) {
    std::string trimmed(common::TrimSpace(nickname->second));
    if (!trimmed.empty()) SaveProfileOrPrint(trimmed, cfg.stored);
  }

  nlohmann::json answer = {{"message", "测试连接成功"}};
  if (!version->empty()) answer["version"] = *version;
  http::ReplyJson(res, 200, answer);
}

void HandleConnectDatabase(const http::Request& req, http::Response& res) {
  auto body = http::ParseBodyObject(req);
  if (!body.ok()) return http::ReplyError(res, 400, body.status());

  ConnectionConfig cfg;
  common::Status s = ConnectionConfigFromRequest(*body, "", &cfg);
  TunnelGuard tunnel(cfg.tunnel_port);  // stopped on every failure; released to the pool below
  if (!s.ok()) return http::ReplyError(res, 500, s);

  auto nickname = cfg.stored.find("nickname");
  if (nickname == cfg.stored.end() || nickname->second.empty()) {
    return http::ReplyError(res, 400, "nickname 字段是必需的");
  }

  const std::string encoded = common::Base64Encode(cfg.dsn);
  // Set before the pool is opened, so a connect that fails there still carries it.
  res.set_header("Set-Cookie", SessionCookieHeader(cfg.stored));

  common::Status pool = OpenConnectPool(cfg, tunnel.port());
  if (!pool.ok()) return http::ReplyError(res, 500, pool);
  tunnel.Release();  // the pool owns it now

  SaveProfileOrPrint(nickname->second, cfg.stored);
  http::ReplyJson(res, 200,
                  {{"message", "连接成功"},
                   {"dbType", common::Traits(cfg.kind).request_name},
                   {"dsn", encoded}});
}

void HandleUseDatabase(const http::Request& req, http::Response& res) {
  auto conn = InitPooledConnect(req, res);
  if (!conn) return;
  auto database = conn->request.find("database");
  if (database == conn->request.end() || !database->is_string()) {
    // A request without a text database is malformed beyond what the preamble checks; it is
    // answered like a fault in the handler: 500 without a body.
    res.status = 500;
    return;
  }
  if (common::Traits(conn->kind).networked) {
    common::Status ping = conn->db->Ping();
    if (!ping.ok()) return http::ReplyError(res, 500, ping);
  }
  http::ReplyJson(res, 200, {{"message", "已切换到数据库 " + database->get<std::string>()}});
}

}  // namespace connection
