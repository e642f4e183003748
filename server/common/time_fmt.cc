/*
 * Formats local wall-clock times through strftime: an RFC 3339 stamp with a colon offset, a
 * fourteen-digit stamp and a console stamp, each converted by LocalTm with the platform's
 * reentrant localtime call.
 */
#include "common/time_fmt.h"

#include <ctime>

namespace common {
namespace {

std::tm LocalTm(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

std::string Format(const std::tm& tm, const char* fmt) {
  char buf[64];
  // strftime returns 0 when the text does not fit 64 bytes, giving an empty string.
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string Rfc3339Local(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm = LocalTm(tt);
  std::string out = Format(tm, "%Y-%m-%dT%H:%M:%S");
  // strftime's %z gives +hhmm; RFC 3339 wants +hh:mm, and "Z" for UTC.
  std::string z = Format(tm, "%z");
  // An offset that is not five characters, such as empty text, is left off; "-0530" becomes
  // "-05:30".
  if (z.size() == 5) {
    if (z == "+0000") {
      out += "Z";
    } else {
      out += z.substr(0, 3) + ":" + z.substr(3);
    }
  }
  return out;
}

std::string NowRfc3339() { return Rfc3339Local(std::chrono::system_clock::now()); }

std::string NowCompactStamp() { return Format(LocalTm(std::time(nullptr)), "%Y%m%d%H%M%S"); }

std::string NowConsoleStamp() { return Format(LocalTm(std::time(nullptr)), "%Y/%m/%d %H:%M:%S"); }

}  // namespace common
