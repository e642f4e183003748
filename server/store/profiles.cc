/*
 * Stores and lists saved connection profiles in the local database, sealed with a key derived from
 * the installation identity's uuid. Saving reads the identity, encrypts the map, opens the store,
 * and upserts by nickname. Listing returns the sealed text as stored, without decrypting it. Each
 * call opens and closes its own connection.
 */
#include "store/profiles.h"

#include "common/strings.h"
#include "common/time_fmt.h"
#include "store/identity.h"
#include "store/local_db.h"

namespace store {

common::Status SaveConnectionHistoryClean(const std::string& nickname, const ConnectionMap& map) {
  // The copy leaves the caller's map untouched, and erasing a key that is absent does nothing.
  ConnectionMap clean = map;
  clean.erase("dsn");
  clean.erase("ssh_tunnel_port");
  return SaveConnectionHistory(nickname, clean);
}

common::Status SaveConnectionHistory(const std::string& nickname, const ConnectionMap& map) {
  auto core = ReadIdentity();
  // The identity is read first, so without core.tl nothing is written.
  if (!core.ok()) return core.status().Wrap("无法读取core.tl");
  auto sealed = EncryptConnectionData(core->uuid, map);
  if (!sealed.ok()) return sealed.status().Wrap("加密连接信息失败");
  auto db = OpenLocalStore();
  if (!db.ok()) return db.status();
  auto done = db->Exec(
      "INSERT INTO connection_profiles(nickname, encrypted_data, updated_at) VALUES(?, ?, ?)\n"
      "ON CONFLICT(nickname) DO UPDATE SET encrypted_data=excluded.encrypted_data, "
      "updated_at=excluded.updated_at",
      {nickname, *sealed, common::NowRfc3339()});
  if (!done.ok()) return done.status();
  return common::Status::Ok();
}

common::Result<std::vector<ProfileRow>> GetConnectionHistoryEntries() {
  auto db = OpenLocalStore();
  if (!db.ok()) return db.status();
  auto rows = db->Query(
      "SELECT nickname, encrypted_data, updated_at FROM connection_profiles "
      "ORDER BY updated_at DESC");
  if (!rows.ok()) return rows.status();
  std::vector<ProfileRow> out;
  out.reserve(rows->size());
  for (const TextRow& r : *rows) {
    // The columns are NOT NULL, so the empty fallback only guards the optional type.
    out.push_back({r[0].value_or(""), r[1].value_or(""), r[2].value_or("")});
  }
  return out;
}

common::Result<int64_t> DeleteConnectionProfile(const std::string& nickname) {
  auto db = OpenLocalStore();
  if (!db.ok()) return db.status();
  // Only this path trims the nickname. A result of zero means no profile matched.
  return db->Exec("DELETE FROM connection_profiles WHERE nickname = ?",
                  {std::string(common::TrimSpace(nickname))});
}

}  // namespace store
