// The background work the process starts and the connections it closes at shutdown.
#pragma once

#include <chrono>

#include "common/stop_signal.h"

namespace shell {

// Starts the pool reaper with the given period; it ends when stop fires.
void StartBackgroundWork(std::chrono::seconds reaper_period, common::StopSignal& stop);
// Joins the threads StartBackgroundWork started. REQUIRES: stop has fired.
void StopBackgroundWork();

struct Closed {
  int pools = 0;
  int tunnels = 0;
};
// Closes every database pool, then every SSH tunnel, in that order.
Closed CloseConnections();

}  // namespace shell
