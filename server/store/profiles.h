// Saved connection profiles: connection fields under a nickname, sealed with the profile
// cipher and kept in the connection_profiles table of the local database.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "store/cipher.h"

namespace store {

struct ProfileRow {
  std::string nickname;
  std::string sealed;      // the stored Base64 text
  std::string updated_at;  // RFC 3339 local time of the last save
};

// Saves map without its "dsn" and "ssh_tunnel_port" keys (they name a tunnel that ends with
// the process). The entry point the test and connect endpoints call.
common::Status SaveConnectionHistoryClean(const std::string& nickname, const ConnectionMap& map);
// Seals map with the installation's identity and upserts it under nickname.
// Fails with "无法读取core.tl: …", "加密连接信息失败: …" or the local database's error.
common::Status SaveConnectionHistory(const std::string& nickname, const ConnectionMap& map);
// Every row, newest first (updated_at descending, compared as text).
common::Result<std::vector<ProfileRow>> GetConnectionHistoryEntries();
// Deletes the profile under nickname (trimmed); returns the number of rows deleted.
common::Result<int64_t> DeleteConnectionProfile(const std::string& nickname);

}  // namespace store
