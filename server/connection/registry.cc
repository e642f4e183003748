#include "connection/registry.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "common/crypto.h"

namespace connection {
namespace {

using common::Result;
using common::Status;

struct Registry {
  std::shared_mutex mu;
  // Entries are compared by address: "still the same entry" is the same shared_ptr.
  std::map<std::string, std::shared_ptr<RegistryEntry>> entries;  // guarded by mu
};

Registry& TheRegistry() {
  static Registry* r = new Registry;  // never destroyed: pools may be in use during exit
  return *r;
}

struct TunnelHook {
  std::mutex mu;
  std::function<void(int)> stop;  // guarded by mu
};

TunnelHook& Tunnels() {
  static TunnelHook* h = new TunnelHook;
  return *h;
}

void StopOwnedTunnel(int port) {
  if (port == 0) return;
  std::function<void(int)> stop;
  {
    std::lock_guard<std::mutex> lock(Tunnels().mu);
    stop = Tunnels().stop;
  }
  if (stop) stop(port);
}

struct Reaper {
  std::mutex mu;
  std::thread thread;  // guarded by mu
};

Reaper& TheReaper() {
  static Reaper* r = new Reaper;
  return *r;
}

// Closes the handles and stops the tunnels of entries already taken out of the registry.
void CloseEntries(const std::vector<std::shared_ptr<RegistryEntry>>& entries) {
  for (const auto& e : entries) {
    e->db->Close();
    StopOwnedTunnel(e->tunnel_port);
  }
}

template <class Pred>
int RemoveWhere(Pred pred) {
  std::vector<std::shared_ptr<RegistryEntry>> removed;
  {
    std::unique_lock<std::shared_mutex> lock(TheRegistry().mu);
    auto& pools = TheRegistry().entries;
    for (auto it = pools.begin(); it != pools.end();) {
      if (pred(*it->second)) {
        removed.push_back(std::move(it->second));
        it = pools.erase(it);
      } else {
        ++it;
      }
    }
  }
  CloseEntries(removed);
  return static_cast<int>(removed.size());
}

std::shared_ptr<RegistryEntry> Lookup(const std::string& key) {
  std::shared_lock<std::shared_mutex> lock(TheRegistry().mu);
  auto it = TheRegistry().entries.find(key);
  return it == TheRegistry().entries.end() ? nullptr : it->second;
}

}  // namespace

std::string DSNKey(std::string_view dsn) {
  return common::HexLower(common::Sha256(dsn).substr(0, 16));
}

Result<std::shared_ptr<db::Handle>> GetConnection(common::DbKind kind, const std::string& dsn) {
  const std::string key = DSNKey(dsn);
  if (std::shared_ptr<RegistryEntry> e = Lookup(key)) {
    // The entry's handle never changes, so it may be used without the lock.
    Status ping = e->db->Ping();
    std::unique_lock<std::shared_mutex> lock(TheRegistry().mu);
    auto it = TheRegistry().entries.find(key);
    bool same = it != TheRegistry().entries.end() && it->second == e;
    if (ping.ok()) {
      if (same) e->last = RegistryClock::now();
      return e->db;
    }
    if (same) {
      TheRegistry().entries.erase(it);
      e->db->Close();
      StopOwnedTunnel(e->tunnel_port);
    }
  }

  auto opened = db::Open(kind, dsn, db::PoolSettings::Pooled());
  if (!opened.ok()) return opened.status();
  std::shared_ptr<db::Handle> handle = std::move(*opened);
  Status ping = handle->Ping();
  if (!ping.ok()) {
    handle->Close();
    return ping.Prefix("failed to ping: ");
  }
  auto fresh = std::make_shared<RegistryEntry>();
  fresh->db = handle;
  fresh->dsn = dsn;
  fresh->last = RegistryClock::now();
  std::shared_ptr<db::Handle> winner;
  {
    std::unique_lock<std::shared_mutex> lock(TheRegistry().mu);
    auto [it, inserted] = TheRegistry().entries.try_emplace(key, fresh);
    winner = it->second->db;
  }
  // Another request opened the same DSN meanwhile: use its pool and drop this one.
  if (winner != handle) handle->Close();
  return winner;
}

Result<std::shared_ptr<db::Handle>> OpenRequestScopedDB(common::DbKind kind,
                                                        const std::string& dsn) {
  return db::Open(kind, dsn, db::PoolSettings::RequestScoped());
}

void AttachTunnelToPool(const std::string& dsn, int tunnel_port) {
  if (tunnel_port == 0) return;
  std::unique_lock<std::shared_mutex> lock(TheRegistry().mu);
  auto it = TheRegistry().entries.find(DSNKey(dsn));
  if (it != TheRegistry().entries.end()) it->second->tunnel_port = tunnel_port;
}

void SetTunnelStopper(std::function<void(int port)> stopper) {
  std::lock_guard<std::mutex> lock(Tunnels().mu);
  Tunnels().stop = std::move(stopper);
}

int CloseIdlePools(RegistryClock::time_point now) {
  return RemoveWhere([now](const RegistryEntry& e) { return now - e.last > kPoolIdleLimit; });
}

int CloseAllPools() {
  return RemoveWhere([](const RegistryEntry&) { return true; });
}

void StartPoolReaper(std::chrono::milliseconds period, common::StopSignal& stop) {
  std::lock_guard<std::mutex> lock(TheReaper().mu);
  if (TheReaper().thread.joinable()) return;  // one reaper per process
  TheReaper().thread = std::thread([period, &stop] {
    while (!stop.WaitFor(period)) CloseIdlePools(RegistryClock::now());
  });
}

void JoinPoolReaper() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(TheReaper().mu);
    t = std::move(TheReaper().thread);
  }
  if (t.joinable()) t.join();
}

Result<std::string> DetectVersion(db::Handle& handle, common::DbKind kind) {
  const common::DbKindTraits& traits = common::Traits(kind);
  if (traits.version_sql.empty()) {
    return Status::Error("不支持的数据库类型: " + std::string(traits.request_name));
  }
  auto r = handle.Query(traits.version_sql);
  if (!r.ok()) return r.status();
  if (r->rows.empty() || r->rows[0].empty()) return Status::Error("sql: no rows in result set");
  return db::ScanText(r->rows[0][0]);
}

std::string GetPoolVersion(common::DbKind kind, const std::string& dsn) {
  const std::string key = DSNKey(dsn);
  std::shared_ptr<RegistryEntry> e;
  {
    std::shared_lock<std::shared_mutex> lock(TheRegistry().mu);
    auto it = TheRegistry().entries.find(key);
    if (it == TheRegistry().entries.end()) return "";
    e = it->second;
    if (!e->version.empty()) return e->version;
  }
  auto version = DetectVersion(*e->db, kind);
  if (!version.ok()) return "";
  std::unique_lock<std::shared_mutex> lock(TheRegistry().mu);
  auto it = TheRegistry().entries.find(key);
  if (it != TheRegistry().entries.end() && it->second == e) e->version = *version;
  return *version;
}

int RegistrySize() {
  std::shared_lock<std::shared_mutex> lock(TheRegistry().mu);
  return static_cast<int>(TheRegistry().entries.size());
}

std::optional<RegistryEntry> FindRegistryEntry(const std::string& dsn) {
  std::shared_lock<std::shared_mutex> lock(TheRegistry().mu);
  auto it = TheRegistry().entries.find(DSNKey(dsn));
  if (it == TheRegistry().entries.end()) return std::nullopt;
  return *it->second;
}

}  // namespace connection
