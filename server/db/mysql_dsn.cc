/*
 * Converts MySQL connection text to and from MySQLConfig. ParseMySQLDSN splits the text from the
 * right: the last '/' separates the credentials and address from the database name, and any
 * options after '?' go to ParseParams. ParseParams sends multiStatements and the three timeouts
 * through ReadBool and ParseDuration into typed fields, and unescapes every other value into
 * params. Defaults for net and addr are filled in after parsing, and a TCP address without a port
 * gets 3306. FormatMySQLDSN writes the same fields back out, printing durations with
 * FormatDuration in a form ParseDuration accepts.
 */
#include "db/mysql_dsn.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/strings.h"

namespace db {
namespace {

using common::Result;
using common::Status;

// Gives the value of one hex digit in either case, or -1, which Unescape treats as a malformed
// escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes %XX escapes; in query mode "+" stands for a blank.
Result<std::string> Unescape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Two hex characters must follow the '%', so "%4" at the end or "%zz" fails. The message
      // quotes up to three characters starting at the '%'.
      if (i + 2 >= s.size() || HexDigit(s[i + 1]) < 0 || HexDigit(s[i + 2]) < 0) {
        std::string bad(s.substr(i, 3));
        return Status::Error("invalid URL escape \"" + bad + "\"");
      }
      // For example, "%41" becomes one byte, 4*16+1 = 65, and i then skips both digits.
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else if (c == '+' && query) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Only these eight spellings are accepted; anything else, including "yes" or an empty value, is an
// error.
Result<bool> ReadBool(std::string_view v) {
  if (v == "1" || v == "true" || v == "TRUE" || v == "True") return true;
  if (v == "0" || v == "false" || v == "FALSE" || v == "False") return false;
  return Status::Error("invalid bool value: " + std::string(v));
}

// Options are split on '&', and each part is split at its first '=', so a value may itself contain
// '='. A part with no '=' is skipped, such as an empty text or the empty part after a trailing
// '&'. A repeated key keeps its last value. The first bad value stops parsing, and fields set by
// earlier parts stay set in cfg.
Status ParseParams(MySQLConfig* cfg, std::string_view params) {
  size_t start = 0;
  // Using "<=" lets the part after the final '&' be read; start only passes size once amp has been
  // set to size.
  while (start <= params.size()) {
    size_t amp = params.find('&', start);
    if (amp == std::string_view::npos) amp = params.size();
    std::string_view part = params.substr(start, amp - start);
    start = amp + 1;
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = part.substr(0, eq);
    std::string_view value = part.substr(eq + 1);
    // Typed keys fill their fields and never go into params, and their values are not unescaped.
    if (key == "multiStatements") {
      auto b = ReadBool(value);
      if (!b.ok()) return b.status();
      cfg->multi_statements = *b;
    } else if (key == "timeout" || key == "readTimeout" || key == "writeTimeout") {
      auto d = ParseDuration(value);
      if (!d.ok()) return d.status();
      (key == "timeout"       ? cfg->timeout
       : key == "readTimeout" ? cfg->read_timeout
                              : cfg->write_timeout) = *d;
    } else {
      // Only generic option values are unescaped; the key is stored as written.
      auto v = Unescape(value, /*query=*/true);
      if (!v.ok()) return v.status();
      cfg->params[std::string(key)] = std::move(*v);
    }
  }
  return Status::Ok();
}

// "host:3306" has one colon, which is also the last, so it counts as having a port. "::1" has
// several colons and counts as portless. "[::1]:3306" needs a ':' right after the last ']', so
// "[::1]" gives false.
bool HasPort(std::string_view addr) {
  // "[::1]:3306", "host:3306"; a bare IPv6 literal without brackets has no port we can see.
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.rfind(']');
    return close != std::string_view::npos && close + 1 < addr.size() && addr[close + 1] == ':';
  }
  size_t colon = addr.rfind(':');
  return colon != std::string_view::npos && addr.find(':') == colon;
}

// Whole seconds print as seconds: 8000 ms gives "8s" and 1500 ms gives "1500ms". A negative value
// keeps its sign ("-2s"), which ParseDuration accepts.
std::string FormatDuration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

}  // namespace

// Adds up each number-unit pair as nanoseconds in long double, then truncates toward zero to
// milliseconds. For example, "1m30s" is 60e9 + 30e9 ns = 90000 ms, "1.5h" is 5.4e12 ns = 5400000
// ms, and "999us" is 0 ms.
Result<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  auto invalid = [&] {
    return Status::Error("time: invalid duration \"" + std::string(text) + "\"");
  };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // "0" needs no unit with or without a sign; an empty text or a lone sign is invalid.
  if (s == "0") return std::chrono::milliseconds(0);
  if (s.empty()) return invalid();
  long double total_ns = 0;
  while (!s.empty()) {
    size_t i = 0;
    long double whole = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      whole = whole * 10 + (s[i] - '0');
      ++i;
      digits = true;
    }
    long double frac = 0, scale = 1;
    if (i < s.size() && s[i] == '.') {
      ++i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        frac = frac * 10 + (s[i] - '0');
        scale *= 10;
        ++i;
        digits = true;
      }
    }
    // A number needs a digit on at least one side of the dot, so ".5s" and "1.s" pass but "."
    // alone fails.
    if (!digits) return invalid();
    // The unit runs up to the next digit or dot, so in "1m30s" the first pair's unit is "m".
    size_t u = i;
    while (u < s.size() && s[u] != '.' && (s[u] < '0' || s[u] > '9')) ++u;
    std::string_view unit = s.substr(i, u - i);
    if (unit.empty()) {
      return Status::Error("time: missing unit in duration \"" + std::string(text) + "\"");
    }
    long double ns_per;
    if (unit == "ns")
      ns_per = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
      ns_per = 1e3;
    else if (unit == "ms")
      ns_per = 1e6;
    else if (unit == "s")
      ns_per = 1e9;
    else if (unit == "m")
      ns_per = 60e9;
    else if (unit == "h")
      ns_per = 3600e9;
    else {
      return Status::Error("time: unknown unit \"" + std::string(unit) + "\" in duration \"" +
                           std::string(text) + "\"");
    }
    total_ns += (whole + frac / scale) * ns_per;
    // Checked after every pair, against the size before the sign is applied.
    if (total_ns > static_cast<long double>(std::numeric_limits<int64_t>::max())) return invalid();
    s.remove_prefix(u);
  }
  auto ms = static_cast<int64_t>(total_ns / 1e6L);
  return std::chrono::milliseconds(neg ? -ms : ms);
}

Result<MySQLConfig> ParseMySQLDSN(std::string_view dsn) {
  MySQLConfig cfg;
  // Cleared so that a missing "net(…)" part is seen as empty here; the defaults are put back at
  // the end.
  cfg.net.clear();
  cfg.addr.clear();
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) {
    if (!dsn.empty()) {
      return Status::Error("invalid DSN: missing the slash separating the database name");
    }
  } else {
    if (slash > 0) {
      std::string_view left = dsn.substr(0, slash);
      // The last '@' is used, so the password may contain '@'. The first ':' splits user from
      // password, so the password may contain ':'. Neither is unescaped.
      size_t at = left.rfind('@');
      size_t net_start = 0;
      if (at != std::string_view::npos) {
        std::string_view cred = left.substr(0, at);
        size_t colon = cred.find(':');
        if (colon == std::string_view::npos) {
          cfg.user = std::string(cred);
        } else {
          cfg.user = std::string(cred.substr(0, colon));
          cfg.password = std::string(cred.substr(colon + 1));
        }
        net_start = at + 1;
      }
      std::string_view netaddr = left.substr(net_start);
      size_t paren = netaddr.find('(');
      if (paren != std::string_view::npos) {
        // "tcp(host" fails as unterminated. A ')' that is present but not last, as in "tcp(h)x",
        // gets the escape hint instead.
        if (netaddr.back() != ')') {
          if (netaddr.substr(paren + 1).find(')') != std::string_view::npos) {
            return Status::Error("invalid DSN: did you forget to escape a param value?");
          }
          return Status::Error(
              "invalid DSN: network address not terminated (missing closing brace)");
        }
        // For "tcp(host:3306)" paren is 3, and the length 14 - 3 - 2 = 9 takes "host:3306" without
        // the parentheses.
        cfg.addr = std::string(netaddr.substr(paren + 1, netaddr.size() - paren - 2));
        netaddr = netaddr.substr(0, paren);
      }
      cfg.net = std::string(netaddr);
    }
    std::string_view rest = dsn.substr(slash + 1);
    size_t q = rest.find('?');
    std::string_view dbname = rest.substr(0, q);
    if (q != std::string_view::npos) {
      // Options are parsed before the name is unescaped, so when both are bad the option error is
      // the one reported.
      Status st = ParseParams(&cfg, rest.substr(q + 1));
      if (!st.ok()) return st;
    }
    auto db = Unescape(dbname, /*query=*/false);
    if (!db.ok()) return db.status().Prefix("invalid dbname \"" + std::string(dbname) + "\": ");
    cfg.db = std::move(*db);
  }
  if (cfg.net.empty()) cfg.net = "tcp";
  // An empty address, as in "tcp()" or a DSN with no address part, gets the network's default; any
  // other network with no address is an error.
  if (cfg.addr.empty()) {
    if (cfg.net == "tcp")
      cfg.addr = "127.0.0.1:3306";
    else if (cfg.net == "unix")
      cfg.addr = "/tmp/mysql.sock";
    else
      return Status::Error("default addr for network '" + cfg.net + "' unknown");
  } else if (cfg.net == "tcp" && !HasPort(cfg.addr)) {
    // A host with a colon (a bare IPv6 address) or a stray bracket goes between brackets, or
    // the port added to it could not be told apart and the next read would add another.
    const bool bracketed = cfg.addr.front() == '[' && cfg.addr.back() == ']';
    // "::1" becomes "[::1]:3306", an already bracketed "[::1]" becomes "[::1]:3306", and "db"
    // becomes "db:3306".
    const bool wrap =
        !bracketed && (cfg.addr.front() == '[' || cfg.addr.find(':') != std::string::npos);
    cfg.addr = wrap ? "[" + cfg.addr + "]:3306" : cfg.addr + ":3306";
  }
  return cfg;
}

// User and password are written unescaped. An empty net drops the address too, so parsing the
// result gives the tcp defaults.
std::string FormatMySQLDSN(const MySQLConfig& cfg) {
  std::string out;
  // With only a password the text starts ":pass@"; with only a user it starts "user@".
  if (!cfg.user.empty() || !cfg.password.empty()) {
    out += cfg.user;
    if (!cfg.password.empty()) out += ":" + cfg.password;
    out += "@";
  }
  if (!cfg.net.empty()) {
    out += cfg.net;
    if (!cfg.addr.empty()) out += "(" + cfg.addr + ")";
  }
  out += "/" + common::PathEscape(cfg.db);

  // std::map keeps options ordered by key. Typed options are added after params, so a set typed
  // option replaces a params entry with the same key.
  std::map<std::string, std::string> opts;
  for (const auto& [k, v] : cfg.params) opts[k] = common::QueryEscape(v);
  if (cfg.multi_statements) opts["multiStatements"] = "true";
  if (cfg.timeout.count() != 0) opts["timeout"] = FormatDuration(cfg.timeout);
  if (cfg.read_timeout.count() != 0) opts["readTimeout"] = FormatDuration(cfg.read_timeout);
  if (cfg.write_timeout.count() != 0) opts["writeTimeout"] = FormatDuration(cfg.write_timeout);
  // A '?' goes before the first option and '&' between the rest; with no options, no '?' is
  // written.
  char sep = '?';
  for (const auto& [k, v] : opts) {
    out += sep;
    out += k + "=" + v;
    sep = '&';
  }
  return out;
}

}  // namespace db
