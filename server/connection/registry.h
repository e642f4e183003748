// The registry of pooled database handles. Requests name their connection by its effective DSN
// text; every request with the same text shares one db::Handle (itself a pool of at most three
// connections), which is pinged before it is handed out and replaced when the ping fails. A
// reaper thread closes pools unused for more than 30 minutes. A pool may own the SSH tunnel its
// DSN goes through and stops it when it ends.
//
// Lock order: the pool registry, then the tunnel registry; nothing takes them the other way.
// Pings, opens and version queries run outside the registry lock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "common/stop_signal.h"
#include "db/handle.h"

namespace connection {

using RegistryClock = std::chrono::steady_clock;

// More than this since a pool's last use (strictly more) and the reaper closes it.
inline constexpr auto kPoolIdleLimit = std::chrono::minutes(30);

// The registry key of a DSN: lower-case hex of the first 16 bytes of its SHA-256, 32 characters.
std::string DSNKey(std::string_view dsn);

// One pooled handle.
struct RegistryEntry {
  std::shared_ptr<db::Handle> db;
  std::string dsn;
  RegistryClock::time_point last;  // creation, or the last hand-out after a good ping
  int tunnel_port = 0;             // local port of the SSH tunnel this pool owns; 0: none
  std::string version;             // server version text once detected
};

// The pooled handle for the DSN, opened (and pinged) if there is none yet. An existing handle is
// pinged first; when that fails the pool is removed, closed, its tunnel stopped, and a new one
// opened. A new handle whose ping fails is closed and the call fails with "failed to ping: <err>".
// The caller must not Close() the handle.
common::Result<std::shared_ptr<db::Handle>> GetConnection(common::DbKind kind,
                                                          const std::string& dsn);

// A handle of its own for one job: one connection, none kept idle. Does not connect or ping;
// the caller drops it (or calls Close()) when done.
common::Result<std::shared_ptr<db::Handle>> OpenRequestScopedDB(common::DbKind kind,
                                                                const std::string& dsn);

// Hands the tunnel on tunnel_port to the pool of the DSN, which stops it when the pool ends.
// Nothing happens when the port is 0 or there is no pool for the DSN.
void AttachTunnelToPool(const std::string& dsn, int tunnel_port);

// How a pool stops the tunnel it owns (the SSH tunnel module installs StopSSHTunnel here at
// start-up). Until one is installed, pools have no tunnels to stop. May be called under the pool
// registry's lock, so it must not take that lock.
void SetTunnelStopper(std::function<void(int port)> stopper);

// Closes every pool whose last use is more than kPoolIdleLimit before now; returns how many.
// Handles are closed and tunnels stopped after the registry lock is released.
int CloseIdlePools(RegistryClock::time_point now);

// Starts the reaper thread: CloseIdlePools(now) every period, until stop fires.
// JoinPoolReaper() waits for it to end; call it after firing stop (harmless if never started).
void StartPoolReaper(std::chrono::milliseconds period, common::StopSignal& stop);
void JoinPoolReaper();

// Removes and closes every pool (stopping owned tunnels); returns how many there were.
int CloseAllPools();

// The server version text of the DSN's pool, detected at the first call and cached. Empty when
// there is no pool (none is opened) or detection failed (nothing cached; a later call retries).
std::string GetPoolVersion(common::DbKind kind, const std::string& dsn);

// Runs the version query of the kind ("mysql": SELECT VERSION(), "postgresql": SHOW
// server_version) and reads the text of the first row. Other kinds fail with
// "不支持的数据库类型: <kind>".
common::Result<std::string> DetectVersion(db::Handle& handle, common::DbKind kind);

// Inspection for tests and diagnostics: the number of pools, and a copy of the DSN's entry.
int RegistrySize();
std::optional<RegistryEntry> FindRegistryEntry(const std::string& dsn);

}  // namespace connection
