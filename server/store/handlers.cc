#include "store/handlers.h"

#include "store/identity.h"
#include "store/profiles.h"

namespace store {

void HandleGetConnectionHistory(const http::Request&, http::Response& res) {
  auto rows = GetConnectionHistoryEntries();
  if (!rows.ok()) return http::ReplyError(res, 500, "读取历史连接失败");
  nlohmann::json list = nlohmann::json::array();
  auto core = ReadIdentity();
  if (!core.ok()) return http::ReplyJson(res, 200, {{"connections", list}});

  const std::string key = DeriveProfileKey(core->uuid);
  for (const ProfileRow& row : *rows) {
    auto content = OpenConnectionMap(key, row.sealed);
    if (!content.ok()) continue;
    nlohmann::json item(*content);
    item["nickname"] = row.nickname;
    list.push_back(std::move(item));
  }
  http::ReplyJson(res, 200, {{"connections", list}});
}

void HandleDeleteConnectionHistory(const http::Request& req, http::Response& res) {
  auto body = http::ParseBodyObject(req);
  const nlohmann::json* nickname = nullptr;
  if (body.ok()) {
    auto it = body->find("nickname");
    if (it != body->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      nickname = &*it;
    }
  }
  if (!nickname) return http::ReplyError(res, 400, "nickname 参数不能为空");
  auto deleted = DeleteConnectionProfile(nickname->get<std::string>());
  if (!deleted.ok()) return http::ReplyError(res, 500, deleted.status());
  http::ReplyJson(res, 200, {{"message", "删除成功"}, {"deleted", *deleted}});
}

}  // namespace store
