// MySQL and MariaDB sessions over MariaDB Connector/C.
//
// Statements without parameters use the text protocol (several statements per call when the DSN
// asks for multiStatements); statements with parameters are prepared, so values never become SQL
// text. Both paths deliver the same cells: integer columns as integers (unsigned BIGINT as
// uint64), FLOAT and DOUBLE as doubles, everything else (DECIMAL, dates, strings, BIT, JSON …)
// as byte strings holding the server's text, so a DECIMAL keeps every digit.
#include <mysql.h>
#include <poll.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "common/strings.h"
#include "db/driver.h"
#include "db/mysql_dsn.h"
#include "platform/shared_library.h"

namespace db::internal {
namespace {

// The client library's functions, called through the copy loaded at the first connection.
TL_LAZY_CALL(platform::mariadb_client_library, mysql_affected_rows)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_close)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_errno)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_error)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_fetch_fields)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_fetch_lengths)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_fetch_row)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_field_count)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_free_result)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_get_socket)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_init)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_insert_id)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_next_result)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_num_fields)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_options)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_ping)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_real_connect)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_real_query)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_server_init)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_sqlstate)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_affected_rows)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_bind_param)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_bind_result)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_close)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_errno)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_error)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_execute)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_fetch)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_fetch_column)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_free_result)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_init)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_insert_id)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_next_result)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_param_count)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_prepare)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_result_metadata)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_stmt_sqlstate)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_thread_id)
TL_LAZY_CALL(platform::mariadb_client_library, mysql_use_result)

using common::Result;
using common::Status;

// The charset number the field metadata carries for binary data. TypeName compares charsetnr with
// it to choose between BLOB and TEXT, BINARY and CHAR, and VARBINARY and VARCHAR.
constexpr unsigned kBinaryCharset = 63;
// A temporal column whose decimals equal this value has no fixed number of fractional digits, so
// ColumnOf leaves its precision and scale unset.
constexpr unsigned kNotFixedDecimals = 31;

using MySQLPtr = std::unique_ptr<MYSQL, Free<mysql_close>>;
using ResultPtr = std::unique_ptr<MYSQL_RES, Free<mysql_free_result>>;
using StmtPtr = std::unique_ptr<MYSQL_STMT, Free<mysql_stmt_close>>;

// std::call_once makes threads that race on their first connect wait for the single run of the
// library setup. RawConnect calls this before every mysql_init, so setup has always happened
// before a session handle is made.
void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Builds the failure text from a code, a SQLSTATE and a message. A null or empty state becomes
// HY000, so code 2013 with no state and message m reads "Error 2013 (HY000): m".
std::string ErrorText(unsigned code, const char* state, const char* msg) {
  return "Error " + std::to_string(code) + " (" + (state && *state ? state : "HY000") + "): " + msg;
}

// Errors after which the session cannot be trusted to be in step with the server.
bool IsConnectionError(unsigned code) {
  // A true result makes Fail and FailStmt set broken_, so the session is closed instead of kept.
  // Any code not listed leaves the session usable; an ordinary SQL error is one such case.
  switch (code) {
    case 1927:  // ER_CONNECTION_KILLED
    case 2006:  // CR_SERVER_GONE_ERROR
    case 2013:  // CR_SERVER_LOST
    case 2014:  // CR_COMMANDS_OUT_OF_SYNC
    case 2055:  // CR_SERVER_LOST_EXTENDED
    case 4031:  // ER_CLIENT_INTERACTION_TIMEOUT
      return true;
    default:
      return false;
  }
}

// YEAR is included here, so it arrives as an integer rather than as text. CellFromText and
// ReadBinaryRows both use this list, which is what keeps the text-protocol and prepared-statement
// cells alike.
bool IsIntegerType(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return true;
    default:
      return false;
  }
}

// The column's type name: the field type, with "UNSIGNED " before unsigned integers, BLOB/TEXT,
// BINARY/CHAR and VARBINARY/VARCHAR told apart by the binary charset, and CHAR columns flagged as
// ENUM or SET named so. Empty for a type not listed.
std::string TypeName(const MYSQL_FIELD& f) {
  // uns only changes the names of the integer types below. bin picks the binary name of each
  // string pair.
  bool uns = f.flags & UNSIGNED_FLAG;
  bool bin = f.charsetnr == kBinaryCharset;
  switch (f.type) {
    case MYSQL_TYPE_BIT:
      return "BIT";
    case MYSQL_TYPE_BLOB:
      return bin ? "BLOB" : "TEXT";
    case MYSQL_TYPE_DATE:
      return "DATE";
    case MYSQL_TYPE_DATETIME:
      return "DATETIME";
    case MYSQL_TYPE_DECIMAL:
      return "DECIMAL";
    case MYSQL_TYPE_DOUBLE:
      return "DOUBLE";
    case MYSQL_TYPE_ENUM:
      return "ENUM";
    case MYSQL_TYPE_FLOAT:
      return "FLOAT";
    case MYSQL_TYPE_GEOMETRY:
      return "GEOMETRY";
    case MYSQL_TYPE_INT24:
      return uns ? "UNSIGNED MEDIUMINT" : "MEDIUMINT";
    case MYSQL_TYPE_JSON:
      return "JSON";
    case MYSQL_TYPE_LONG:
      return uns ? "UNSIGNED INT" : "INT";
    case MYSQL_TYPE_LONG_BLOB:
      return bin ? "LONGBLOB" : "LONGTEXT";
    case MYSQL_TYPE_LONGLONG:
      return uns ? "UNSIGNED BIGINT" : "BIGINT";
    case MYSQL_TYPE_MEDIUM_BLOB:
      return bin ? "MEDIUMBLOB" : "MEDIUMTEXT";
    case MYSQL_TYPE_NEWDATE:
      return "DATE";
    case MYSQL_TYPE_NEWDECIMAL:
      return "DECIMAL";
    case MYSQL_TYPE_NULL:
      return "NULL";
    case MYSQL_TYPE_SET:
      return "SET";
    case MYSQL_TYPE_SHORT:
      return uns ? "UNSIGNED SMALLINT" : "SMALLINT";
    case MYSQL_TYPE_STRING:
      // ENUM and SET columns can arrive as MYSQL_TYPE_STRING with a flag, so the flags are checked
      // before the charset decides between BINARY and CHAR.
      if (f.flags & ENUM_FLAG) return "ENUM";
      if (f.flags & SET_FLAG) return "SET";
      return bin ? "BINARY" : "CHAR";
    case MYSQL_TYPE_TIME:
      return "TIME";
    case MYSQL_TYPE_TIMESTAMP:
      return "TIMESTAMP";
    case MYSQL_TYPE_TINY:
      return uns ? "UNSIGNED TINYINT" : "TINYINT";
    case MYSQL_TYPE_TINY_BLOB:
      return bin ? "TINYBLOB" : "TINYTEXT";
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
      return bin ? "VARBINARY" : "VARCHAR";
    case MYSQL_TYPE_YEAR:
      return "YEAR";
    default:
      return "";
  }
}

// nullable always comes from NOT_NULL_FLAG here, so MySQL columns always report it. Precision and
// scale are set only for decimals and for temporal types with fixed fractional digits.
Column ColumnOf(const MYSQL_FIELD& f) {
  Column c;
  c.name.assign(f.name, f.name_length);
  c.type = TypeName(f);
  c.nullable = (f.flags & NOT_NULL_FLAG) == 0;
  int64_t decimals = f.decimals;
  switch (f.type) {
    // Worked example: a length of 12 with 2 decimals gives precision 12 - 2 = 10 and scale 2. A
    // length of 11 with 0 decimals gives precision 11 - 1 = 10 and scale 0.
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
      // The display length counts the sign and the decimal point.
      c.precision = static_cast<int64_t>(f.length) - (decimals > 0 ? 2 : 1);
      c.scale = decimals;
      break;
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIME:
      // The fractional-second digit count is used as both precision and scale: decimals 3 gives 3
      // and 3.
      if (decimals != kNotFixedDecimals) {
        c.precision = decimals;
        c.scale = decimals;
      }
      break;
    default:
      break;
  }
  return c;
}

// A cell that arrived as text (text protocol, or a prepared-statement column fetched as a string).
Value CellFromText(const MYSQL_FIELD& f, const char* data, unsigned long len) {
  // The view borrows the library's bytes, and every return path copies them into the Value. Only
  // unsigned BIGINT is parsed as uint64, because values above the int64 range need it; every other
  // integer type fits int64. Text that fails to parse as a number falls through to a byte string
  // rather than failing the row. DECIMAL and other types also fall through, so a DECIMAL keeps all
  // its digits.
  std::string_view s(data, len);
  if (IsIntegerType(f.type)) {
    if (f.type == MYSQL_TYPE_LONGLONG && (f.flags & UNSIGNED_FLAG)) {
      uint64_t u = 0;
      if (common::ParseUint64(s, &u)) return Value(u);
    } else {
      int64_t i = 0;
      if (common::ParseInt64(s, &i)) return Value(i);
    }
  } else if (f.type == MYSQL_TYPE_FLOAT || f.type == MYSQL_TYPE_DOUBLE) {
    double d = 0;
    if (common::ParseDouble(s, &d)) return Value(d);
  }
  return Value::Bytes(std::string(s));
}

// An empty socket means TCP. For a unix socket, port stays 0 and host is "localhost".
struct Address {
  std::string host;
  unsigned port = 0;
  std::string socket;
};

// The split uses the last colon, so "[::1]:3307" gives host "::1" (brackets removed) and port
// 3307. An address with no colon is taken whole as the host, with port 3306. A port outside
// 0..65535, or one that does not parse, fails before any connect is tried.
Result<Address> SplitAddress(const MySQLConfig& cfg) {
  Address a;
  if (cfg.net == "unix") {
    a.host = "localhost";
    a.socket = cfg.addr;
    return a;
  }
  if (cfg.net != "tcp") return Status::Error("unknown network " + cfg.net);
  std::string_view addr = cfg.addr;
  size_t colon = addr.rfind(':');
  std::string_view host = addr.substr(0, colon);
  std::string_view port = colon == std::string_view::npos ? "3306" : addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  int64_t p = 0;
  if (!common::ParseInt64(port, &p) || p < 0 || p > 65535) {
    return Status::Error("dial tcp: address " + cfg.addr + ": invalid port");
  }
  a.host = std::string(host);
  a.port = static_cast<unsigned>(p);
  return a;
}

// Rounds up to whole seconds because these client options take seconds. 1500 ms gives 2 and 1 ms
// gives 1, so a positive timeout never becomes 0. Callers only pass positive values.
unsigned Seconds(std::chrono::milliseconds d) {
  return static_cast<unsigned>((d.count() + 999) / 1000);
}

// Opens one raw session for the config.
Result<MySQLPtr> RawConnect(const MySQLConfig& cfg, bool multi_statements) {
  // Options must be set between mysql_init and mysql_real_connect. On every early return, m's
  // deleter closes the handle.
  InitLibraryOnce();
  auto addr = SplitAddress(cfg);
  if (!addr.ok()) return addr.status();
  MySQLPtr m(mysql_init(nullptr));
  if (!m) return Status::Error("mysql_init: out of memory");
  if (cfg.timeout.count() > 0) {
    unsigned t = Seconds(cfg.timeout);
    mysql_options(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &t);
  }
  if (cfg.read_timeout.count() > 0) {
    unsigned t = Seconds(cfg.read_timeout);
    mysql_options(m.get(), MYSQL_OPT_READ_TIMEOUT, &t);
  }
  if (cfg.write_timeout.count() > 0) {
    unsigned t = Seconds(cfg.write_timeout);
    mysql_options(m.get(), MYSQL_OPT_WRITE_TIMEOUT, &t);
  }
  // TCP is forced whenever no socket is given, so that a host named "localhost" is not turned into
  // a local socket connection by the library.
  if (addr->socket.empty()) {
    unsigned proto = MYSQL_PROTOCOL_TCP;
    mysql_options(m.get(), MYSQL_OPT_PROTOCOL, &proto);
  }
  // The charset parameter may list several names; only the text before the first comma is used, so
  // "utf8mb4,utf8" gives "utf8mb4". A missing or empty value keeps utf8mb4.
  std::string charset = "utf8mb4";
  if (auto it = cfg.params.find("charset"); it != cfg.params.end() && !it->second.empty()) {
    charset = it->second.substr(0, it->second.find(','));
  }
  mysql_options(m.get(), MYSQL_SET_CHARSET_NAME, charset.c_str());
  // Multi-result flags are always set, so the next-result loops can read every result a statement
  // produces. CLIENT_MULTI_STATEMENTS is added only when asked for; the KILL QUERY session of
  // Interrupter passes false.
  unsigned long flags = CLIENT_MULTI_RESULTS | CLIENT_PS_MULTI_RESULTS;
  if (multi_statements) flags |= CLIENT_MULTI_STATEMENTS;
  if (!mysql_real_connect(m.get(), addr->host.c_str(), cfg.user.c_str(), cfg.password.c_str(),
                          cfg.db.empty() ? nullptr : cfg.db.c_str(), addr->port,
                          addr->socket.empty() ? nullptr : addr->socket.c_str(), flags)) {
    // The error text is read from m before the return destroys it.
    return Status::Error(
        ErrorText(mysql_errno(m.get()), mysql_sqlstate(m.get()), mysql_error(m.get())));
  }
  return m;
}

// Parameter values kept alive while a prepared statement runs.
struct BoundParams {
  // Each MYSQL_BIND points into the other vectors by index. BindParams therefore sizes them all
  // once and never grows them, since growing would move elements and leave the binds pointing at
  // freed memory. The struct must outlive mysql_stmt_execute, which is why Prepared keeps it on
  // its own stack.
  std::vector<MYSQL_BIND> binds;
  std::vector<int64_t> ints;
  std::vector<double> floats;
  std::vector<std::string> texts;
  std::vector<unsigned long> lengths;
};

// Null needs no buffer. Bool is sent as 0 or 1. Uint is sent as the same 64 bits with is_unsigned
// set, so 2^64-1 travels as the bits of -1 and the server reads it back as unsigned.
void BindParams(const Params& params, BoundParams* b) {
  size_t n = params.size();
  b->binds.assign(n, MYSQL_BIND{});
  b->ints.assign(n, 0);
  b->floats.assign(n, 0);
  b->texts.assign(n, std::string());
  b->lengths.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    MYSQL_BIND& bind = b->binds[i];
    const Value& v = params[i];
    switch (v.kind()) {
      case Value::Kind::kNull:
        bind.buffer_type = MYSQL_TYPE_NULL;
        break;
      case Value::Kind::kInt:
      case Value::Kind::kUint:
      case Value::Kind::kBool:
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        b->ints[i] = v.kind() == Value::Kind::kInt    ? v.int_value()
                     : v.kind() == Value::Kind::kUint ? static_cast<int64_t>(v.uint_value())
                                                      : (v.bool_value() ? 1 : 0);
        bind.is_unsigned = v.kind() == Value::Kind::kUint;
        bind.buffer = &b->ints[i];
        break;
      case Value::Kind::kFloat:
        bind.buffer_type = MYSQL_TYPE_DOUBLE;
        b->floats[i] = v.float_value();
        bind.buffer = &b->floats[i];
        break;
      case Value::Kind::kText:
      case Value::Kind::kBytes:
      case Value::Kind::kTime: {
        if (v.kind() == Value::Kind::kTime) {
          const TimeValue& t = v.time_value();
          char buf[64];
          // A time is sent as its SQL text plus microseconds taken from nanos / 1000 and padded to
          // six digits: nanos 5000 gives ".000005".
          std::snprintf(buf, sizeof buf, "%s.%06d", t.SqlText().c_str(), t.nanos / 1000);
          b->texts[i] = buf;
        } else {
          b->texts[i] = v.str();
        }
        // Bytes go as BLOB so the server takes them as binary. Text and times go as STRING in the
        // connection charset.
        bind.buffer_type = v.kind() == Value::Kind::kBytes ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        bind.buffer = b->texts[i].data();
        b->lengths[i] = b->texts[i].size();
        bind.buffer_length = b->lengths[i];
        bind.length = &b->lengths[i];
        break;
      }
    }
  }
}

class MySQLConn final : public DriverConn {
 public:
  // thread_id_ is read once here, so SessionId and the interrupter never touch the MYSQL handle,
  // which belongs to whichever thread is running a statement on it.
  MySQLConn(MySQLPtr m, std::shared_ptr<const MySQLConfig> cfg)
      : m_(std::move(m)), cfg_(std::move(cfg)), thread_id_(mysql_thread_id(m_.get())) {}

  // A failed ping goes through Fail, so a lost server marks the session broken.
  Status Ping() override {
    if (mysql_ping(m_.get()) != 0) return Fail();
    return Status::Ok();
  }

  // With parameters, the statement takes the prepared path. Otherwise it uses the text protocol,
  // where mysql_use_result streams rows unbuffered. Only the first result set reaches the handler;
  // for "SELECT 1; SELECT 2" the handler sees one row, and the second set is read and dropped so
  // the session stays in step. A later statement's error is returned unless the handler's own
  // failure came first. mysql_next_result returns 0 for another result, a negative value at the
  // end, and a positive value on error.
  Status Query(std::string_view sql, const Params& params, const RowHandler& handler) override {
    if (!params.empty()) return Prepared(sql, params, &handler, nullptr);
    if (mysql_real_query(m_.get(), sql.data(), sql.size()) != 0) return Fail();
    Status first_error;
    bool delivered = false;
    for (;;) {
      if (mysql_field_count(m_.get()) > 0) {
        ResultPtr res(mysql_use_result(m_.get()));
        if (!res) return Fail();
        if (!delivered) {
          delivered = true;
          first_error = ReadTextRows(res.get(), handler);
        }
        // Freeing an unbuffered result reads what is left of it.
        res.reset();
      }
      int next = mysql_next_result(m_.get());
      if (next > 0) return first_error.ok() ? Fail() : first_error;
      if (next < 0) break;
    }
    return first_error;
  }

  // Affected rows are summed over the statements, so two UPDATEs touching 2 and 3 rows give 5. The
  // value -1 is not added. last_insert_id keeps the last nonzero id, so an INSERT followed by an
  // UPDATE reports the INSERT's id. Result sets are opened and freed unread so the loop can move
  // on.
  Result<ExecResult> Exec(std::string_view sql, const Params& params) override {
    ExecResult out;
    if (!params.empty()) {
      Status st = Prepared(sql, params, nullptr, &out);
      if (!st.ok()) return st;
      return out;
    }
    if (mysql_real_query(m_.get(), sql.data(), sql.size()) != 0) return Fail();
    for (;;) {
      if (mysql_field_count(m_.get()) > 0) {
        ResultPtr res(mysql_use_result(m_.get()));
        if (!res) return Fail();
      } else {
        my_ulonglong n = mysql_affected_rows(m_.get());
        if (n != static_cast<my_ulonglong>(-1)) out.rows_affected += static_cast<int64_t>(n);
        if (my_ulonglong id = mysql_insert_id(m_.get()); id != 0)
          out.last_insert_id = static_cast<int64_t>(id);
      }
      int next = mysql_next_result(m_.get());
      if (next > 0) return Fail();
      if (next < 0) break;
    }
    return out;
  }

  std::function<void()> Interrupter() override {
    // KILL QUERY ends the running statement and leaves the session usable.
    return [cfg = cfg_, id = thread_id_] {
      MySQLConfig c = *cfg;
      if (c.timeout.count() == 0 || c.timeout > std::chrono::seconds(8))
        c.timeout = std::chrono::seconds(8);
      auto m = RawConnect(c, false);
      if (!m.ok()) return;
      std::string sql = "KILL QUERY " + std::to_string(id);
      mysql_real_query(m->get(), sql.data(), sql.size());
    };
  }

  bool Alive() override {
    if (broken_) return false;
    // A zero-timeout poll never blocks. Any readable data, a hangup, a poll error or a missing
    // socket counts as dead.
    pollfd p{static_cast<int>(mysql_get_socket(m_.get())), POLLIN, 0};
    if (p.fd < 0) return false;
    // An idle session never has anything to read: data or EOF means the server has ended it.
    int r = poll(&p, 1, 0);
    return r == 0;
  }
  bool broken() const override { return broken_; }
  // Reads the status flags of the last server reply without a round trip, so it reflects the state
  // after the most recent statement.
  bool InTransaction() override { return (m_->server_status & SERVER_STATUS_IN_TRANS) != 0; }
  int64_t SessionId() const override { return static_cast<int64_t>(thread_id_); }
  std::string_view BeginSql() const override { return "START TRANSACTION"; }

 private:
  // Must run right after the failing call, before another call on the session replaces its error.
  // broken_ is never cleared once set.
  Status Fail() {
    unsigned code = mysql_errno(m_.get());
    if (IsConnectionError(code)) broken_ = true;
    return Status::Error(ErrorText(code, mysql_sqlstate(m_.get()), mysql_error(m_.get())));
  }
  Status FailStmt(MYSQL_STMT* st) {
    unsigned code = mysql_stmt_errno(st);
    if (IsConnectionError(code)) broken_ = true;
    return Status::Error(ErrorText(code, mysql_stmt_sqlstate(st), mysql_stmt_error(st)));
  }

  // Hands the result's columns to the handler.
  static Status AnnounceColumns(MYSQL_RES* res, const RowHandler& handler) {
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    std::vector<Column> cols;
    // Columns are announced before any fetch, so the handler gets them even for a result with no
    // rows.
    for (unsigned i = 0; i < mysql_num_fields(res); ++i) cols.push_back(ColumnOf(fields[i]));
    return handler.columns(cols);
  }

  // A NULL cell arrives as a null pointer and becomes an empty Value, while '' has a pointer and
  // length 0, so the two stay distinct. The lengths also allow bytes containing zeros.
  // mysql_fetch_row returns null both at the end and on an error, hence the errno check after the
  // loop. If the handler stops early, the caller's res.reset() reads the remaining rows.
  Status ReadTextRows(MYSQL_RES* res, const RowHandler& handler) {
    unsigned n = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    if (Status st = AnnounceColumns(res, handler); !st.ok()) return st;
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      unsigned long* lens = mysql_fetch_lengths(res);
      Row r;
      r.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        r.push_back(row[i] ? CellFromText(fields[i], row[i], lens[i]) : Value());
      }
      if (Status st = handler.row(std::move(r)); !st.ok()) return st;
    }
    if (mysql_errno(m_.get()) != 0) return Fail();
    return Status::Ok();
  }

  // Runs a prepared statement; delivers its first result set to handler, or fills exec.
  Status Prepared(std::string_view sql, const Params& params, const RowHandler* handler,
                  ExecResult* exec) {
    // The statement is prepared anew on each call and closed by StmtPtr on every return path. The
    // argument count is checked before binding: "SELECT ? + ?" with one value fails with "sql:
    // expected 2 arguments, got 1".
    StmtPtr st(mysql_stmt_init(m_.get()));
    if (!st) return Fail();
    if (mysql_stmt_prepare(st.get(), sql.data(), sql.size()) != 0) return FailStmt(st.get());
    unsigned long want = mysql_stmt_param_count(st.get());
    if (want != params.size()) {
      return Status::Error("sql: expected " + std::to_string(want) + " arguments, got " +
                           std::to_string(params.size()));
    }
    BoundParams bound;
    BindParams(params, &bound);
    if (!bound.binds.empty() && mysql_stmt_bind_param(st.get(), bound.binds.data())) {
      return FailStmt(st.get());
    }
    if (mysql_stmt_execute(st.get()) != 0) return FailStmt(st.get());
    Status result;
    bool delivered = false;
    for (;;) {
      // Metadata is null for a result without columns, such as an INSERT; those results feed exec.
      // mysql_stmt_free_result discards any unread rows of a set, including every row when the
      // call came from Exec with no handler.
      ResultPtr meta(mysql_stmt_result_metadata(st.get()));
      if (meta) {
        if (handler && !delivered) {
          delivered = true;
          result = ReadBinaryRows(st.get(), meta.get(), *handler);
        }
        mysql_stmt_free_result(st.get());
      } else if (exec) {
        my_ulonglong n = mysql_stmt_affected_rows(st.get());
        if (n != static_cast<my_ulonglong>(-1)) exec->rows_affected += static_cast<int64_t>(n);
        if (my_ulonglong id = mysql_stmt_insert_id(st.get()); id != 0)
          exec->last_insert_id = static_cast<int64_t>(id);
      }
      int next = mysql_stmt_next_result(st.get());
      if (next > 0) return result.ok() ? FailStmt(st.get()) : result;
      if (next < 0) break;
    }
    return result;
  }

  // Integer columns go into int64 buffers, FLOAT into a float and DOUBLE into a double. Everything
  // else is fetched as a string into a 256-byte buffer, and all the vectors are sized once because
  // the binds point into them. A truncated fetch does not return 1, so it is not treated as a
  // failure. For a 1000-byte value, lengths[i] reads 1000, which exceeds 256, so the cell is
  // fetched again whole with mysql_stmt_fetch_column.
  Status ReadBinaryRows(MYSQL_STMT* st, MYSQL_RES* meta, const RowHandler& handler) {
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    if (Status s = AnnounceColumns(meta, handler); !s.ok()) return s;
    constexpr unsigned long kInitial = 256;
    std::vector<MYSQL_BIND> binds(n, MYSQL_BIND{});
    std::vector<int64_t> ints(n);
    std::vector<double> doubles(n);
    std::vector<float> floats(n);
    std::vector<std::string> bufs(n);
    std::vector<unsigned long> lengths(n);
    // my_bool / bool differ between Connector/C versions; use the struct's own field type.
    using Flag = std::remove_pointer_t<decltype(MYSQL_BIND{}.is_null)>;
    // is_null and error are pointed at these per-column flags. nulls is read after each fetch to
    // emit an empty Value.
    std::vector<Flag> nulls(n), errors(n);
    for (unsigned i = 0; i < n; ++i) {
      MYSQL_BIND& b = binds[i];
      b.is_null = &nulls[i];
      b.error = &errors[i];
      b.length = &lengths[i];
      if (IsIntegerType(fields[i].type)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
        b.is_unsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
      } else if (fields[i].type == MYSQL_TYPE_FLOAT) {
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &floats[i];
      } else if (fields[i].type == MYSQL_TYPE_DOUBLE) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &doubles[i];
      } else {
        bufs[i].resize(kInitial);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = bufs[i].data();
        b.buffer_length = kInitial;
      }
    }
    // Binding is skipped for a result with no columns.
    if (n > 0 && mysql_stmt_bind_result(st, binds.data())) return FailStmt(st);
    for (;;) {
      int rc = mysql_stmt_fetch(st);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) return FailStmt(st);
      Row r;
      r.reserve(n);
      for (unsigned i = 0; i < n; ++i) {
        if (nulls[i]) {
          r.emplace_back();
          continue;
        }
        const MYSQL_BIND& b = binds[i];
        if (b.buffer_type == MYSQL_TYPE_LONGLONG) {
          // Only BIGINT needs uint64. Smaller unsigned types are widened into the 64-bit buffer
          // with is_unsigned set, so their values fit int64 unchanged.
          bool big_unsigned = fields[i].type == MYSQL_TYPE_LONGLONG && b.is_unsigned;
          r.push_back(big_unsigned ? Value(static_cast<uint64_t>(ints[i])) : Value(ints[i]));
        } else if (b.buffer_type == MYSQL_TYPE_FLOAT) {
          // The shortest text of the float, read as a double: 1.1 stays 1.1.
          char tmp[32];
          auto end = std::to_chars(tmp, tmp + sizeof tmp, floats[i]).ptr;
          double d = 0;
          common::ParseDouble(std::string_view(tmp, end - tmp), &d);
          r.push_back(Value(d));
        } else if (b.buffer_type == MYSQL_TYPE_DOUBLE) {
          r.push_back(Value(doubles[i]));
        } else {
          unsigned long len = lengths[i];
          if (len > b.buffer_length) {
            std::string full(len, '\0');
            // The copy keeps the type, null and length pointers and only swaps in a buffer of the
            // full size, so it can be fetched again by column index from offset 0.
            MYSQL_BIND whole = b;
            whole.buffer = full.data();
            whole.buffer_length = len;
            if (mysql_stmt_fetch_column(st, &whole, i, 0) != 0) return FailStmt(st);
            r.push_back(CellFromText(fields[i], full.data(), len));
          } else {
            r.push_back(CellFromText(fields[i], bufs[i].data(), len));
          }
        }
      }
      if (Status s = handler.row(std::move(r)); !s.ok()) return s;
    }
    return Status::Ok();
  }

  // Owns the session, which mysql_close ends when the connection is destroyed.
  MySQLPtr m_;
  // Shared with the connector and with every interrupter closure, so a closure can still connect
  // after this connection is gone.
  std::shared_ptr<const MySQLConfig> cfg_;
  unsigned long thread_id_;
  bool broken_ = false;
};

class MySQLConnector final : public Connector {
 public:
  // The config is parsed once and then shared read-only by all sessions this connector opens.
  explicit MySQLConnector(MySQLConfig cfg) : cfg_(std::make_shared<MySQLConfig>(std::move(cfg))) {}
  Result<std::unique_ptr<DriverConn>> Connect() override {
    // Whether several statements are allowed per call follows the DSN's multiStatements setting.
    auto m = RawConnect(*cfg_, cfg_->multi_statements);
    if (!m.ok()) return m.status();
    return std::unique_ptr<DriverConn>(std::make_unique<MySQLConn>(std::move(*m), cfg_));
  }

 private:
  std::shared_ptr<const MySQLConfig> cfg_;
};

}  // namespace

// The client library is loaded first, so a missing library fails here, before the DSN is parsed.
// No session is opened until Connect.
Result<std::unique_ptr<Connector>> NewMySQLConnector(const std::string& dsn) {
  if (common::Status s = platform::mariadb_client_library.Load(); !s.ok()) return s;
  auto cfg = ParseMySQLDSN(dsn);
  if (!cfg.ok()) return cfg.status();
  return std::unique_ptr<Connector>(std::make_unique<MySQLConnector>(std::move(*cfg)));
}

}  // namespace db::internal
