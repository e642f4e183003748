#include "shell/lifecycle.h"

namespace shell {

void StartBackgroundWork(std::chrono::seconds reaper_period, common::StopSignal& stop) {}

void StopBackgroundWork() {}

Closed CloseConnections() { return Closed{}; }

}  // namespace shell
