/*
 * HTTP handlers over the local store: each reads the JSON body, calls the profile or history
 * functions and turns the result into a JSON reply. Profiles are opened with a key derived once
 * per request from the installation's identity. The query-history handlers share BindIntegers for
 * whole-number fields, clamp paging and limit values, and leave locking and trimming to the
 * history functions.
 */
#include "store/handlers.h"

#include <limits>
#include <optional>
#include <string>

#include "store/history.h"
#include "store/identity.h"
#include "store/profiles.h"

namespace store {

void HandleGetConnectionHistory(const http::Request&, http::Response& res) {
  auto rows = GetConnectionHistoryEntries();
  if (!rows.ok()) return http::ReplyError(res, 500, "读取历史连接失败");
  nlohmann::json list = nlohmann::json::array();
  auto core = ReadIdentity();
  // Without a readable identity no profile can be opened, so the reply is an empty list with
  // status 200, not an error.
  if (!core.ok()) return http::ReplyJson(res, 200, {{"connections", list}});

  const std::string key = DeriveProfileKey(core->uuid);
  for (const ProfileRow& row : *rows) {
    auto content = OpenConnectionMap(key, row.sealed);
    // A profile sealed under another key, or damaged, is skipped. The row's nickname is added to
    // the opened fields and overwrites any field of that name.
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
    // A missing, non-text or empty nickname and an unreadable body all lead to the same 400 reply.
    if (it != body->end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      nickname = &*it;
    }
  }
  if (!nickname) return http::ReplyError(res, 400, "nickname 参数不能为空");
  auto deleted = DeleteConnectionProfile(nickname->get<std::string>());
  if (!deleted.ok()) return http::ReplyError(res, 500, deleted.status());
  http::ReplyJson(res, 200, {{"message", "删除成功"}, {"deleted", *deleted}});
}

namespace {

constexpr int64_t kDefaultPageSize = 50;
constexpr int64_t kMaxPageSize = 200;

// Reads the integer fields of a body object into *out (absent or null keys leave their field
// alone). Fails with a text naming the first field that is not a whole number fitting 64 bits.
common::Status BindIntegers(const nlohmann::json& body,
                            std::initializer_list<std::pair<const char*, int64_t*>> fields) {
  for (const auto& [key, out] : fields) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) continue;
    // This is checked before the integer test: an unsigned JSON number above the int64 maximum,
    // such as 2^63, still counts as an integer but would not fit int64_t.
    if (it->is_number_unsigned() &&
        it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return common::Status::Error(std::string("json: value of ") + key + " out of range");
    }
    if (!it->is_number_integer()) {
      return common::Status::Error(std::string("json: cannot read ") + it->type_name() +
                                   " into integer field " + key);
    }
    *out = it->get<int64_t>();
  }
  return common::Status::Ok();
}

nlohmann::json EntryJson(const QueryHistoryEntry& e) {
  return nlohmann::json{{"ts", e.ts},
                        {"db_type", e.db_type},
                        {"database", e.database},
                        {"sql", e.sql},
                        {"type", e.type},
                        {"rows_affected", e.rows_affected},
                        {"duration_ms", e.duration_ms},
                        {"error", e.error}};
}

}  // namespace

void HandleListQueryHistory(const http::Request& req, http::Response& res) {
  int64_t page = 1;
  int64_t page_size = kDefaultPageSize;
  auto body = http::ParseBodyObject(req);
  if (body.ok()) {
    int64_t p = 0, ps = 0;
    // Both values are bound into zeros and applied only when every field reads, so one bad field
    // means page 1 of 50. An absent field stays 0 and is then replaced by the defaults below.
    if (BindIntegers(*body, {{"page", &p}, {"page_size", &ps}}).ok()) {
      page = p;
      page_size = ps;
    }
  }
  if (page < 1) page = 1;
  if (page_size < 1 || page_size > kMaxPageSize) page_size = kDefaultPageSize;
  // A page so far out that its offset would overflow simply lies beyond every record.
  const int64_t offset = page - 1 > std::numeric_limits<int64_t>::max() / page_size
                             ? std::numeric_limits<int64_t>::max()
                             : (page - 1) * page_size;
  // For example, page 3 with page_size 50 gives offset 100. page_size is at least 1 by now, so the
  // overflow check never divides by zero.
  auto history = GetQueryHistory(offset, page_size);
  if (!history.ok()) return http::ReplyError(res, 500, history.status());

  nlohmann::json entries = nlohmann::json::array();
  for (const QueryHistoryEntry& e : history->entries) entries.push_back(EntryJson(e));
  // total counts the whole table, so total_pages rounds up: 101 records at 50 per page give 3, and
  // no records give 0.
  const int64_t total = history->total;
  http::ReplyJson(res, 200,
                  {{"entries", std::move(entries)},
                   {"total", total},
                   {"page", page},
                   {"page_size", page_size},
                   {"total_pages", (total + page_size - 1) / page_size}});
}

void HandleGetQueryHistoryConfig(const http::Request&, http::Response& res) {
  const QueryHistoryConfig c = LoadHistoryConfig();
  http::ReplyJson(res, 200, {{"max_records", c.max_records}, {"max_days", c.max_days}});
}

void HandleSaveQueryHistoryConfig(const http::Request& req, http::Response& res) {
  auto body = http::ParseBodyObject(req);
  if (!body.ok()) return http::ReplyError(res, 400, body.status());
  // Fields missing from the body keep the values of a default-constructed QueryHistoryConfig. A
  // wrong type or an out-of-range number is a 400 before anything is saved.
  QueryHistoryConfig c;
  common::Status bound =
      BindIntegers(*body, {{"max_records", &c.max_records}, {"max_days", &c.max_days}});
  if (!bound.ok()) return http::ReplyError(res, 400, bound);
  // A limit of 0 is stored as is, and the history trimming skips any limit that is not positive.
  if (c.max_records < 0) c.max_records = 0;
  if (c.max_days < 0) c.max_days = 0;
  common::Status saved = SaveHistoryConfig(c);
  if (!saved.ok()) return http::ReplyError(res, 500, saved);
  http::ReplyJson(res, 200, {{"success", true}});
}

void HandleClearQueryHistory(const http::Request&, http::Response& res) {
  common::Status s = ClearHistory();
  if (!s.ok()) return http::ReplyError(res, 500, s);
  http::ReplyJson(res, 200, {{"success", true}});
}

}  // namespace store
