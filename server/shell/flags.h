// The command line: -host and -port, with one or two dashes, the value as the next argument
// or after "=".
#pragma once

#include <string>
#include <vector>

namespace shell {

inline constexpr char kVersion[] = TL_VERSION;

struct Flags {
  std::string host = "localhost";
  std::string port = "5001";
};

struct FlagsOutcome {
  enum class Kind { kRun, kHelp, kError } kind = Kind::kRun;
  Flags flags;
  std::string text;  // the complaint and usage (kError) or the usage (kHelp), for standard error
};

FlagsOutcome ParseFlags(const std::string& program, const std::vector<std::string>& args);
std::string UsageText(const std::string& program);

// "host:port" as the server listens on it.
std::string ListenAddress(const Flags& f);
// http://host:port, with 127.0.0.1 in place of 0.0.0.0.
std::string BrowserUrl(const Flags& f);

}  // namespace shell
