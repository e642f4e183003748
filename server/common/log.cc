/*
 * Implements the console writers and the structured JSON-lines log. All console output goes
 * through one process-wide mutex. The structured log keeps its destination, minimum level and
 * caller flag in a single static sink with its own mutex; InitStructuredLog sets these and
 * StructuredLog reads them. Until InitStructuredLog succeeds, the sink writes info and above to
 * standard output.
 */
#include "common/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/time_fmt.h"

namespace common {
namespace {

std::mutex& ConsoleMu() {
  static std::mutex mu;
  return mu;
}

struct StructuredSink {
  std::mutex mu;
  int fd = -1;  // -1: standard output
  LogLevel min_level = LogLevel::kInfo;
  bool report_caller = false;
};

StructuredSink& Sink() {
  static StructuredSink sink;
  return sink;
}

const char* LevelName(LogLevel l) {
  switch (l) {
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kError:
      return "error";
  }
  return "info";
}

std::string BaseName(const char* path) {
  std::string_view p(path ? path : "");
  // Both separators are handled, so "server\\common\\log.cc" gives "log.cc", and a null path gives
  // "".
  size_t slash = p.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace

void ConsoleWrite(ConsoleStream stream, std::string_view text) {
  std::FILE* f = stream == ConsoleStream::kStdout ? stdout : stderr;
  std::lock_guard<std::mutex> lock(ConsoleMu());
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

void ConsolePrint(std::string_view msg) {
  std::string line = NowConsoleStamp() + " " + std::string(msg);
  if (line.back() != '\n') line.push_back('\n');
  ConsoleWrite(ConsoleStream::kStderr, line);
}

void ConsoleFatal(std::string_view msg) {
  ConsolePrint(msg);
  std::exit(1);
}

void InitStructuredLog() {
  StructuredSink& s = Sink();
  // The file is opened before the lock is taken; on failure the sink is left as it was.
  int fd = ::open("tlcdb.log", O_WRONLY | O_CREAT | O_APPEND, 0666);
  std::lock_guard<std::mutex> lock(s.mu);
  if (fd < 0) return;
  s.fd = fd;
  s.min_level = LogLevel::kDebug;
  s.report_caller = true;
}

void StructuredLog(LogLevel level, std::string_view msg, const nlohmann::json& fields,
                   const char* func, const char* file) {
  StructuredSink& s = Sink();
  // ordered_json keeps time, level and msg first, then the fields in their iteration order. A
  // field named "time", "level" or "msg" overwrites that value in place.
  nlohmann::ordered_json line;
  line["time"] = NowRfc3339();
  line["level"] = LevelName(level);
  line["msg"] = std::string(msg);
  if (fields.is_object()) {
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
  }
  std::lock_guard<std::mutex> lock(s.mu);
  // The line is built outside the lock, but the level floor is read under it, because
  // InitStructuredLog may change it.
  if (level < s.min_level) return;
  // func and file are set after the fields, so they replace any fields of the same names.
  if (s.report_caller) {
    line["func"] = func ? func : "";
    line["file"] = BaseName(file);
  }
  // The replace handler substitutes invalid UTF-8 instead of letting dump throw.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (s.fd >= 0) {
    ssize_t n = ::write(s.fd, text.data(), text.size());
    (void)n;
  } else {
    // Standard output goes through ConsoleWrite, which takes the console mutex while the sink
    // mutex is still held.
    ConsoleWrite(ConsoleStream::kStdout, text);
  }
}

}  // namespace common
