// The MySQL connection text: "user:pass@tcp(host:port)/db?opt=value&…". Its grammar is fixed:
// DSNs saved by older versions and typed by users must keep reading the same way.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "common/status.h"

namespace db {

struct MySQLConfig {
  std::string user;
  std::string password;
  std::string net = "tcp";              // "tcp" or "unix"
  std::string addr = "127.0.0.1:3306";  // host:port ("[::1]:3306"), or a socket path
  std::string db;

  // Options the connection uses; zero durations mean "the library default".
  std::chrono::milliseconds timeout{0};  // connect
  std::chrono::milliseconds read_timeout{0};
  std::chrono::milliseconds write_timeout{0};
  bool multi_statements = false;
  // Every other option, kept by name with its unescaped value (charset is honoured when
  // connecting; the rest are only carried along).
  std::map<std::string, std::string> params;

  bool operator==(const MySQLConfig&) const = default;
};

// Reads a DSN. The database name is after the last "/", the options after the first "?" that
// follows it; before that slash, the user is the text up to the first ":" of the part before the
// last "@", the password the rest of that part, and the address sits inside "net(…)". An address
// without a port gets ":3306"; an empty one is 127.0.0.1:3306. Failures say what is wrong in the
// DSN's own terms ("invalid DSN: missing the slash separating the database name", …).
common::Result<MySQLConfig> ParseMySQLDSN(std::string_view dsn);

// Writes a DSN that ParseMySQLDSN reads back to the same config. Deterministic: the options
// come sorted by name, durations in whole seconds ("8s") or milliseconds ("500ms"), and values
// are query-escaped; the database name is path-escaped.
std::string FormatMySQLDSN(const MySQLConfig& cfg);

// A duration option: an optional sign, then one or more decimal numbers (a fraction allowed),
// each followed by its unit ("ns", "us" or "µs", "ms", "s", "m", "h"): "8s", "500ms", "1m30s",
// "1.5h"; "0" alone needs no unit. The result is cut to milliseconds. Fails with
// `time: invalid duration "<text>"` (or a missing/unknown unit message).
common::Result<std::chrono::milliseconds> ParseDuration(std::string_view text);

}  // namespace db
