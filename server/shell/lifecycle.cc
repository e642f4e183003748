#include "shell/lifecycle.h"

#include "connection/registry.h"

namespace shell {

void StartBackgroundWork(std::chrono::seconds reaper_period, common::StopSignal& stop) {
  connection::StartPoolReaper(reaper_period, stop);
}

void StopBackgroundWork() { connection::JoinPoolReaper(); }

Closed CloseConnections() {
  Closed closed;
  closed.pools = connection::CloseAllPools();
  // SSH tunnels are not built yet: a pool owns none, so there is none to close here.
  closed.tunnels = 0;
  return closed;
}

}  // namespace shell
