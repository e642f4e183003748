#include "shell/lifecycle.h"

#include "connection/registry.h"
#include "connection/ssh_tunnel.h"

namespace shell {

void StartBackgroundWork(std::chrono::seconds reaper_period, common::StopSignal& stop) {
  // A pool that owns an SSH tunnel stops it when the pool ends.
  connection::SetTunnelStopper(connection::StopSSHTunnel);
  connection::StartPoolReaper(reaper_period, stop);
}

void StopBackgroundWork() { connection::JoinPoolReaper(); }

Closed CloseConnections() {
  Closed closed;
  closed.pools = connection::CloseAllPools();
  // Pools stop the tunnels they own; what is left belongs to requests still running.
  closed.tunnels = connection::CloseAllTunnels();
  return closed;
}

}  // namespace shell
