// The two loggers of the process.
//
// Console: ConsoleWrite is the one function that writes to standard output or standard error;
// every console text of the program (start-up lines, the route list, the request log, fault
// reports, flag help) goes through it. ConsolePrint writes the stamped form: a line on standard
// error prefixed with the local date and time ("2026/12/15 04:31:23 ") and ended with a newline
// unless the message has one.
// Structured: JSON lines ("time", "level", "msg", fields, and "func"/"file" when caller
// reporting is on), written to tlcdb.log in the working directory, or to standard output
// at info level when that file cannot be opened. Both are safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace common {

enum class ConsoleStream { kStdout, kStderr };
// Writes text exactly as given (no stamp, no added newline) and flushes the stream.
void ConsoleWrite(ConsoleStream stream, std::string_view text);
void ConsolePrint(std::string_view msg);
// Prints msg and ends the process with status 1.
[[noreturn]] void ConsoleFatal(std::string_view msg);

enum class LogLevel { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

// Opens "tlcdb.log" in the working directory (append, create, 0666 before umask). On success
// the log goes there at debug level with caller reporting; otherwise it stays on standard
// output at info level without. Call once, first thing in main.
void InitStructuredLog();
void StructuredLog(LogLevel level, std::string_view msg, const nlohmann::json& fields,
                   const char* func, const char* file);

}  // namespace common

#define TL_LOG(level, msg, fields) \
  ::common::StructuredLog(::common::LogLevel::level, (msg), (fields), __func__, __FILE__)
