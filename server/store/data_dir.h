// Where the program keeps its state between runs: <APPDATA>/db-tarnlight, or
// <home>/AppData/Roaming/db-tarnlight when APPDATA is empty.
#pragma once

#include <string>

#include "common/status.h"

namespace store {

inline constexpr char kDataDirName[] = "db-tarnlight";

// The data directory's path; creates nothing.
common::Result<std::string> DataDir();
// DataDir, created with any missing parents, owner-only (0700). An existing one is fine.
common::Result<std::string> EnsureDataDir();
// DataDir joined with name; creates nothing.
common::Result<std::string> DataFilePath(const std::string& name);

}  // namespace store
