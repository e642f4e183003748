// The background work the process starts and the connections it closes at shutdown.
#pragma once

#include <chrono>

#include "common/stop_signal.h"

namespace shell {

// Lets pools stop the SSH tunnels they own, and starts the pool reaper with the given period;
// the reaper ends when stop fires.
void StartBackgroundWork(std::chrono::seconds reaper_period, common::StopSignal& stop);
// Joins the threads StartBackgroundWork started. REQUIRES: stop has fired.
void StopBackgroundWork();

struct Closed {
  int pools = 0;
  int tunnels = 0;
};
// Closes every database pool (each stopping the tunnel it owns), then every SSH tunnel still
// registered, in that order; the counts are of the pools and of those remaining tunnels.
Closed CloseConnections();

}  // namespace shell
