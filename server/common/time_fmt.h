// Local time stamps as the system writes them.
#pragma once

#include <chrono>
#include <string>

namespace common {

// RFC 3339 local time with offset, to the second: 2026-12-15T04:31:23+01:00 (Z-less, "+00:00" for
// UTC).
std::string Rfc3339Local(std::chrono::system_clock::time_point t);
std::string NowRfc3339();
// Fourteen digits, year to second, local time (20261215043123): the stamp in download names.
std::string NowCompactStamp();
// year/month/day hour:minute:second, local time, as the console logger prefixes its lines.
std::string NowConsoleStamp();

}  // namespace common
