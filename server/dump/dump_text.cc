/*
 * Builds pieces of dump text: two stamps of the current local time formatted by strftime, and
 * appenders that write a number or a TimeValue's clock fields onto the end of a caller's string.
 */
#include "dump/dump_text.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace dump {

namespace {

std::string NowLocal(const char* format) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // localtime_r converts in the process's local time zone and fills the caller's tm rather than
  // shared storage.
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

std::string NowDumpStamp() { return NowLocal("%Y-%m-%d %H:%M:%S"); }

std::string NowFileStamp() { return NowLocal("%Y%m%d%H%M%S"); }

void AppendNumber(std::string* out, const db::Value& v) {
  char buf[32];
  switch (v.kind()) {
    case db::Value::Kind::kInt: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.int_value());
      out->append(buf, r.ptr);
      return;
    }
    case db::Value::Kind::kUint: {
      auto r = std::to_chars(buf, buf + sizeof buf, v.uint_value());
      out->append(buf, r.ptr);
      return;
    }
    // Every other kind goes to float_value, which needs kFloat.
    default:
      out->append(db::FormatFloat(v.float_value()));
      return;
  }
}

void AppendClockTime(std::string* out, const db::TimeValue& t) {
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                        t.hour, t.minute, t.second);
  out->append(buf, static_cast<size_t>(n));
}

}  // namespace dump
