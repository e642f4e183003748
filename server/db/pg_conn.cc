// PostgreSQL sessions over libpq.
//
// Without parameters a call goes through the simple query protocol (several statements allowed);
// with parameters through the extended protocol, values sent apart from the SQL text. Results come
// in text format and are typed by column OID: integers, floats, booleans, bytea as bytes,
// date/timestamp/timestamptz as times, everything else as text.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "common/strings.h"
#include "db/driver.h"
#include "db/pg_conninfo.h"
#include "platform/shared_library.h"

namespace db::internal {
namespace {

// The client library's functions, called through the copy loaded at the first connection.
TL_LAZY_CALL(platform::postgresql_client_library, PQbackendPID)
TL_LAZY_CALL(platform::postgresql_client_library, PQcancel)
TL_LAZY_CALL(platform::postgresql_client_library, PQclear)
TL_LAZY_CALL(platform::postgresql_client_library, PQcmdTuples)
TL_LAZY_CALL(platform::postgresql_client_library, PQconnectdb)
TL_LAZY_CALL(platform::postgresql_client_library, PQconsumeInput)
TL_LAZY_CALL(platform::postgresql_client_library, PQerrorMessage)
TL_LAZY_CALL(platform::postgresql_client_library, PQexec)
TL_LAZY_CALL(platform::postgresql_client_library, PQexecParams)
TL_LAZY_CALL(platform::postgresql_client_library, PQfinish)
TL_LAZY_CALL(platform::postgresql_client_library, PQfmod)
TL_LAZY_CALL(platform::postgresql_client_library, PQfname)
TL_LAZY_CALL(platform::postgresql_client_library, PQfreeCancel)
TL_LAZY_CALL(platform::postgresql_client_library, PQfreemem)
TL_LAZY_CALL(platform::postgresql_client_library, PQftype)
TL_LAZY_CALL(platform::postgresql_client_library, PQgetCancel)
TL_LAZY_CALL(platform::postgresql_client_library, PQgetCopyData)
TL_LAZY_CALL(platform::postgresql_client_library, PQgetResult)
TL_LAZY_CALL(platform::postgresql_client_library, PQgetisnull)
TL_LAZY_CALL(platform::postgresql_client_library, PQgetlength)
TL_LAZY_CALL(platform::postgresql_client_library, PQgetvalue)
TL_LAZY_CALL(platform::postgresql_client_library, PQnfields)
TL_LAZY_CALL(platform::postgresql_client_library, PQnotifies)
TL_LAZY_CALL(platform::postgresql_client_library, PQntuples)
TL_LAZY_CALL(platform::postgresql_client_library, PQparameterStatus)
TL_LAZY_CALL(platform::postgresql_client_library, PQputCopyEnd)
TL_LAZY_CALL(platform::postgresql_client_library, PQresultErrorField)
TL_LAZY_CALL(platform::postgresql_client_library, PQresultErrorMessage)
TL_LAZY_CALL(platform::postgresql_client_library, PQresultStatus)
TL_LAZY_CALL(platform::postgresql_client_library, PQsendQuery)
TL_LAZY_CALL(platform::postgresql_client_library, PQsendQueryParams)
TL_LAZY_CALL(platform::postgresql_client_library, PQsetClientEncoding)
TL_LAZY_CALL(platform::postgresql_client_library, PQsetNoticeReceiver)
TL_LAZY_CALL(platform::postgresql_client_library, PQsocket)
TL_LAZY_CALL(platform::postgresql_client_library, PQstatus)
TL_LAZY_CALL(platform::postgresql_client_library, PQtransactionStatus)

using common::Result;
using common::Status;

using PgConnPtr = std::unique_ptr<PGconn, Free<PQfinish>>;
using PgResultPtr = std::unique_ptr<PGresult, Free<PQclear>>;

// OIDs of the built-in types whose cells are not text.
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
              kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
              kTimestamp = 1114, kTimestamptz = 1184, kNumeric = 1700, kNumericArray = 1231;

// Names of the common built-in types, so most results need no catalog lookup.
const std::map<Oid, std::string>& BuiltinTypeNames() {
  // clang-format off
  static const auto* names = new std::map<Oid, std::string>{
      {16, "BOOL"},        {17, "BYTEA"},      {18, "CHAR"},         {19, "NAME"},
      {20, "INT8"},        {21, "INT2"},       {22, "INT2VECTOR"},   {23, "INT4"},
      {24, "REGPROC"},     {25, "TEXT"},       {26, "OID"},          {27, "TID"},
      {28, "XID"},         {29, "CID"},        {30, "OIDVECTOR"},    {114, "JSON"},
      {142, "XML"},        {194, "PG_NODE_TREE"}, {199, "_JSON"},    {600, "POINT"},
      {601, "LSEG"},       {602, "PATH"},      {603, "BOX"},         {604, "POLYGON"},
      {628, "LINE"},       {650, "CIDR"},      {700, "FLOAT4"},      {701, "FLOAT8"},
      {705, "UNKNOWN"},    {718, "CIRCLE"},    {774, "MACADDR8"},    {790, "MONEY"},
      {829, "MACADDR"},    {869, "INET"},      {1000, "_BOOL"},      {1001, "_BYTEA"},
      {1003, "_NAME"},     {1005, "_INT2"},    {1007, "_INT4"},      {1009, "_TEXT"},
      {1014, "_BPCHAR"},   {1015, "_VARCHAR"}, {1016, "_INT8"},      {1021, "_FLOAT4"},
      {1022, "_FLOAT8"},   {1028, "_OID"},     {1033, "ACLITEM"},    {1034, "_ACLITEM"},
      {1042, "BPCHAR"},    {1043, "VARCHAR"},  {1082, "DATE"},       {1083, "TIME"},
      {1114, "TIMESTAMP"}, {1115, "_TIMESTAMP"}, {1182, "_DATE"},    {1183, "_TIME"},
      {1184, "TIMESTAMPTZ"}, {1185, "_TIMESTAMPTZ"}, {1186, "INTERVAL"}, {1187, "_INTERVAL"},
      {1231, "_NUMERIC"},  {1266, "TIMETZ"},   {1270, "_TIMETZ"},    {1560, "BIT"},
      {1561, "_BIT"},      {1562, "VARBIT"},   {1563, "_VARBIT"},    {1700, "NUMERIC"},
      {1790, "REFCURSOR"}, {2202, "REGPROCEDURE"}, {2205, "REGCLASS"}, {2206, "REGTYPE"},
      {2249, "RECORD"},    {2275, "CSTRING"},  {2278, "VOID"},       {2950, "UUID"},
      {2951, "_UUID"},     {3220, "PG_LSN"},   {3614, "TSVECTOR"},   {3615, "TSQUERY"},
      {3734, "REGCONFIG"}, {3802, "JSONB"},    {3807, "_JSONB"},     {3904, "INT4RANGE"},
      {3906, "NUMRANGE"},  {3908, "TSRANGE"},  {3910, "TSTZRANGE"},  {3912, "DATERANGE"},
      {3926, "INT8RANGE"}, {4072, "JSONPATH"}, {4089, "REGNAMESPACE"}, {4096, "REGROLE"},
  };
  // clang-format on
  return *names;
}

// A null connection is reported as out of memory, and an empty error message falls back to a fixed
// text, so the caller never gets an empty error.
std::string TrimmedConnError(PGconn* c) {
  std::string text(common::TrimSpace(c ? PQerrorMessage(c) : "out of memory"));
  return text.empty() ? "server closed the connection unexpectedly" : text;
}

// "ERROR: relation \"t\" does not exist (SQLSTATE 42P01)"
std::string ResultError(PGresult* r, PGconn* c) {
  // Builds "SEVERITY: message (SQLSTATE code)" from the result's fields. Severity defaults to
  // "ERROR", and the SQLSTATE part is left out when there is no code. Without a primary message it
  // falls back to the result's whole message, then to the connection's message.
  const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY);
  const char* msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  if (!msg) {
    std::string text(common::TrimSpace(PQresultErrorMessage(r)));
    return text.empty() ? TrimmedConnError(c) : text;
  }
  std::string out = std::string(sev ? sev : "ERROR") + ": " + msg;
  if (code) out += std::string(" (SQLSTATE ") + code + ")";
  return out;
}

// Reads at least min and at most max digits starting at *pos. The max bound keeps fixed-width
// fields apart, so in "03:04" the hour stops after two digits. With fewer than min digits it
// returns false, with *pos already moved, and *out untouched. Nine digits at most fit in an int.
bool ParseDigits(std::string_view s, size_t* pos, size_t min, size_t max, int* out) {
  size_t start = *pos;
  int v = 0;
  while (*pos < s.size() && *pos - start < max && s[*pos] >= '0' && s[*pos] <= '9') {
    v = v * 10 + (s[*pos] - '0');
    ++*pos;
  }
  if (*pos - start < min) return false;
  *out = v;
  return true;
}

// Consumes c only if it is the next character; at the end of the text, or on any other character,
// it returns false and leaves *pos unchanged.
bool Expect(std::string_view s, size_t* pos, char c) {
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

// Reads the ISO output of date, timestamp and timestamptz: "2024-01-02", "2024-01-02 03:04:05.5",
// "2024-01-02 03:04:05+05:30". False for anything else (infinity, BC dates, other DateStyles).
bool ParsePgTime(std::string_view s, TimeValue* t) {
  // Fields of *t are written as parsing goes, so on failure some may already be set; Cell then
  // ignores t. The year takes 4 to 9 digits; the other fields take exactly two.
  size_t p = 0;
  if (!ParseDigits(s, &p, 4, 9, &t->year) || !Expect(s, &p, '-') ||
      !ParseDigits(s, &p, 2, 2, &t->month) || !Expect(s, &p, '-') ||
      !ParseDigits(s, &p, 2, 2, &t->day)) {
    return false;
  }
  // A bare date leaves the time fields of *t as they were.
  if (p == s.size()) return true;
  if (!Expect(s, &p, ' ') || !ParseDigits(s, &p, 2, 2, &t->hour) || !Expect(s, &p, ':') ||
      !ParseDigits(s, &p, 2, 2, &t->minute) || !Expect(s, &p, ':') ||
      !ParseDigits(s, &p, 2, 2, &t->second)) {
    return false;
  }
  if (p < s.size() && s[p] == '.') {
    ++p;
    size_t start = p;
    int frac = 0;
    // The fraction is scaled to nanoseconds by padding to nine digits: ".5" reads frac 5, then
    // multiplies by 10 eight times to get 500000000.
    if (!ParseDigits(s, &p, 1, 9, &frac)) return false;
    for (size_t n = p - start; n < 9; ++n) frac *= 10;
    t->nanos = frac;
  }
  if (p == s.size()) return true;
  // An offset is optional, but anything after the time other than a sign fails, such as the " BC"
  // suffix.
  if (s[p] != '+' && s[p] != '-') return false;
  int sign = s[p] == '-' ? -1 : 1;
  ++p;
  int hh = 0, mm = 0, ss = 0;
  if (!ParseDigits(s, &p, 2, 2, &hh)) return false;
  // Minutes and seconds of the offset are optional. The comma expression skips the ':' and fails
  // only if it is not followed by two digits.
  if (p < s.size() && s[p] == ':' && (++p, !ParseDigits(s, &p, 2, 2, &mm))) return false;
  if (p < s.size() && s[p] == ':' && (++p, !ParseDigits(s, &p, 2, 2, &ss))) return false;
  if (p != s.size()) return false;
  // "+05:30" gives 5*3600 + 30*60 = 19800 seconds; "-08" gives -28800.
  t->offset_seconds = sign * (hh * 3600 + mm * 60 + ss);
  return true;
}

// Decodes a bytea cell from its text output into raw bytes.
Value ParseBytea(std::string_view s) {
  std::string out;
  // In the hex form, "\x4142" becomes "AB". The lambda lowercases letters with | 0x20 so 'A'..'F'
  // and 'a'..'f' decode alike. The loop stops when fewer than two characters are left, so a
  // trailing odd character is dropped.
  if (s.size() >= 2 && s[0] == '\\' && s[1] == 'x') {
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    for (size_t i = 2; i + 1 < s.size(); i += 2) {
      out += static_cast<char>(hex(s[i]) * 16 + hex(s[i + 1]));
    }
    return Value::Bytes(std::move(out));
  }
  // The older "escape" output: \\ for a backslash, \ooo for other bytes.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (s[i] == '\\' && i + 3 < s.size()) {
      // Three octal digits give one byte: "\101" is 1*64 + 0*8 + 1 = 65.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return Value::Bytes(std::move(out));
}

// Turns one text-format cell into a Value by column OID. When a typed parse fails, the value falls
// through to the text result at the end, so a cell is never lost. numeric and every unlisted type
// stay text.
Value Cell(Oid type, const char* data, int len) {
  std::string_view s(data, static_cast<size_t>(len));
  switch (type) {
    case kBool:
      // In text format the server writes booleans as "t" or "f"; anything other than "t" reads as
      // false.
      return Value(s == "t");
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: {
      int64_t v = 0;
      if (common::ParseInt64(s, &v)) return Value(v);
      break;
    }
    case kFloat4:
    case kFloat8: {
      // The server spells these three values this way, and the ParseDouble call below is not
      // relied on to read them.
      if (s == "NaN") return Value(std::numeric_limits<double>::quiet_NaN());
      if (s == "Infinity") return Value(std::numeric_limits<double>::infinity());
      if (s == "-Infinity") return Value(-std::numeric_limits<double>::infinity());
      double d = 0;
      if (common::ParseDouble(s, &d)) return Value(d);
      break;
    }
    case kBytea:
      return ParseBytea(s);
    case kDate:
    case kTimestamp:
    case kTimestamptz: {
      TimeValue t;
      if (ParsePgTime(s, &t)) return Value(t);
      break;
    }
    default:
      break;
  }
  return Value(std::string(s));
}

// Gives the text form of a parameter for the extended protocol.
std::string ParamText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInt:
      return std::to_string(v.int_value());
    case Value::Kind::kUint:
      return std::to_string(v.uint_value());
    case Value::Kind::kFloat: {
      double d = v.float_value();
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
      char buf[64];
      // to_chars without a precision gives the shortest text that reads back to the same double.
      return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
    }
    case Value::Kind::kBool:
      return v.bool_value() ? "true" : "false";
    case Value::Kind::kTime: {
      const TimeValue& t = v.time_value();
      char buf[96];
      int off = std::abs(t.offset_seconds);
      // Adds nine-digit nanoseconds and a full signed offset after SqlText's output; an offset of
      // -19800 seconds prints "-05:30:00".
      std::snprintf(buf, sizeof buf, "%s.%09d%c%02d:%02d:%02d", t.SqlText().c_str(), t.nanos,
                    t.offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60, off % 60);
      return buf;
    }
    default:
      // Bytes fall here too; Run marks them as binary format, so their raw content is sent as is.
      return v.str();
  }
}

// Wraps one libpq session. fatal_ is set from the notice callback and read by Alive and broken.
// looked_up_ caches type names from the catalog for Columns.
class PgConn final : public DriverConn {
 public:
  // this is registered as the callback argument; c_ lives inside the object and is freed with it,
  // so the callback cannot outlive it.
  explicit PgConn(PgConnPtr c) : c_(std::move(c)) {
    // Notices would otherwise go to stderr; a FATAL one while idle means the server is ending
    // the session (pg_terminate_backend, shutdown).
    PQsetNoticeReceiver(c_.get(), &PgConn::OnNotice, this);
  }

  Status Ping() override {
    // An empty command gets an empty-query reply from the server, so a round trip checks the
    // session without running anything. A null result reports the connection's error.
    PgResultPtr r(PQexec(c_.get(), ""));
    if (!r || (PQresultStatus(r.get()) != PGRES_EMPTY_QUERY &&
               PQresultStatus(r.get()) != PGRES_COMMAND_OK)) {
      return Fail(r.get());
    }
    return Status::Ok();
  }

  // Only the first result set reaches the handler, after Run has read every result, so the session
  // is idle when Columns may send its catalog query. If no result set came back, the handler is
  // never called. NULL cells become a default Value, and the first handler error stops the rows.
  Status Query(std::string_view sql, const Params& params, const RowHandler& handler) override {
    PgResultPtr rows;
    Status st = Run(sql, params, &rows, nullptr);
    if (!st.ok() || !rows) return st;
    if (Status s = handler.columns(Columns(rows.get())); !s.ok()) return s;
    int nrows = PQntuples(rows.get());
    int ncols = PQnfields(rows.get());
    std::vector<Oid> types(ncols);
    // Column types are read once, not once per cell.
    for (int j = 0; j < ncols; ++j) types[j] = PQftype(rows.get(), j);
    for (int i = 0; i < nrows; ++i) {
      Row r;
      r.reserve(ncols);
      for (int j = 0; j < ncols; ++j) {
        if (PQgetisnull(rows.get(), i, j)) {
          r.emplace_back();
        } else {
          r.push_back(Cell(types[j], PQgetvalue(rows.get(), i, j), PQgetlength(rows.get(), i, j)));
        }
      }
      if (Status s = handler.row(std::move(r)); !s.ok()) return s;
    }
    return Status::Ok();
  }

  Result<ExecResult> Exec(std::string_view sql, const Params& params) override {
    ExecResult out;
    Status st = Run(sql, params, nullptr, &out);
    if (!st.ok()) return st;
    return out;
  }

  // The cancel object is held by a shared_ptr, so the returned callable can be copied and called
  // after this point. If PQgetCancel gave null, the callable does nothing, and the error text in
  // err is dropped.
  std::function<void()> Interrupter() override {
    std::shared_ptr<PGcancel> cancel(PQgetCancel(c_.get()), Free<PQfreeCancel>());
    return [cancel] {
      char err[256];
      if (cancel) PQcancel(cancel.get(), err, sizeof err);
    };
  }

  // Never blocks: poll has a zero timeout. Pending input is read first, which may run OnNotice and
  // set fatal_. A peek of 0 bytes means the server closed the socket. Only EAGAIN or EWOULDBLOCK
  // count as "nothing more to read".
  bool Alive() override {
    if (broken()) return false;
    pollfd p{PQsocket(c_.get()), POLLIN, 0};
    if (p.fd < 0) return false;
    if (poll(&p, 1, 0) > 0) {
      // Notices and notifications may arrive while idle; a closed session ends the input.
      if (!PQconsumeInput(c_.get())) return false;
      while (PGnotify* n = PQnotifies(c_.get())) PQfreemem(n);
      char b;
      ssize_t n = recv(p.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    }
    return !fatal_ && PQstatus(c_.get()) == CONNECTION_OK;
  }
  // An unknown transaction status means libpq has lost track of the session, so it counts as
  // broken.
  bool broken() const override {
    return fatal_ || PQstatus(c_.get()) != CONNECTION_OK ||
           PQtransactionStatus(c_.get()) == PQTRANS_UNKNOWN;
  }
  // A transaction that failed still counts as open, since it stays open until it is ended.
  bool InTransaction() override {
    auto s = PQtransactionStatus(c_.get());
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
  }
  // The server process ID serves as the session ID.
  int64_t SessionId() const override { return PQbackendPID(c_.get()); }

 private:
  // With no result (the send or read itself failed), the connection's message is used.
  Status Fail(PGresult* r) {
    return Status::Error(r ? ResultError(r, c_.get()) : TrimmedConnError(c_.get()));
  }

  // Sends the call and reads every result. The first result set goes to *rows (when asked);
  // affected rows are summed into *exec. The first failure wins, after the rest is read.
  Status Run(std::string_view sql, const Params& params, PgResultPtr* rows, ExecResult* exec) {
    // Without parameters the simple protocol is used, which allows several statements in one text.
    std::string text(sql);
    int sent;
    if (params.empty()) {
      sent = PQsendQuery(c_.get(), text.c_str());
    } else {
      std::vector<std::string> values(params.size());
      std::vector<const char*> ptrs(params.size());
      std::vector<int> lengths(params.size()), formats(params.size());
      for (size_t i = 0; i < params.size(); ++i) {
        // A NULL parameter keeps a null pointer in ptrs, which libpq sends as SQL NULL.
        if (params[i].is_null()) continue;
        values[i] = ParamText(params[i]);
        // values is sized up front and never resized, so these pointers into its strings stay
        // valid until the send.
        ptrs[i] = values[i].data();
        lengths[i] = static_cast<int>(values[i].size());
        formats[i] = params[i].kind() == Value::Kind::kBytes ? 1 : 0;
      }
      // Null types let the server infer each parameter's type; the final 0 asks for text results,
      // which Cell expects.
      sent = PQsendQueryParams(c_.get(), text.c_str(), static_cast<int>(params.size()), nullptr,
                               ptrs.data(), lengths.data(), formats.data(), 0);
    }
    if (!sent) return Status::Error(TrimmedConnError(c_.get()));
    Status first_error;
    // Every result is read until PQgetResult gives null, even after an error, so the session can
    // take its next command.
    while (PGresult* raw = PQgetResult(c_.get())) {
      PgResultPtr r(raw);
      switch (PQresultStatus(r.get())) {
        case PGRES_TUPLES_OK:
          if (rows && !*rows) *rows = std::move(r);
          break;
        case PGRES_COMMAND_OK:
          if (exec) {
            int64_t n = 0;
            // PQcmdTuples is empty for commands without a count; the parse then fails and nothing
            // is added.
            if (common::ParseInt64(PQcmdTuples(r.get()), &n)) exec->rows_affected += n;
          }
          break;
        case PGRES_EMPTY_QUERY:
          break;
        case PGRES_COPY_IN:
          // Ends the copy with an error message, so the server aborts it and sends an error
          // result, which the default branch records.
          PQputCopyEnd(c_.get(), "COPY FROM STDIN is not supported");
          break;
        case PGRES_COPY_OUT: {
          char* buf = nullptr;
          while (PQgetCopyData(c_.get(), &buf, 0) > 0) PQfreemem(buf);
          if (first_error.ok()) first_error = Status::Error("COPY TO STDOUT is not supported");
          break;
        }
        default:
          if (first_error.ok()) first_error = Fail(r.get());
          break;
      }
    }
    if (!first_error.ok()) return first_error;
    // A session lost during the read shows up here even when no error result arrived.
    if (PQstatus(c_.get()) != CONNECTION_OK) return Status::Error(TrimmedConnError(c_.get()));
    return Status::Ok();
  }

  // Builds column metadata. Unknown type OIDs are gathered into one batch so the catalog is
  // queried once per call; the names are filled in a second pass. A type still not found keeps an
  // empty name.
  std::vector<Column> Columns(PGresult* r) {
    int n = PQnfields(r);
    std::vector<Column> cols(n);
    std::vector<Oid> missing;
    for (int j = 0; j < n; ++j) {
      Oid type = PQftype(r, j);
      int mod = PQfmod(r, j);
      Column& c = cols[j];
      c.name = PQfname(r, j);
      switch (type) {
        case kText:
        case kBytea:
          c.length = std::numeric_limits<int64_t>::max();
          break;
        case kVarchar:
        case kBpchar:
          // A varchar(20) or char(20) column has modifier 24, so its length is 20. A modifier of
          // -1 (no length) is skipped.
          if (mod >= 4) c.length = mod - 4;
          break;
        case kNumeric:
        case kNumericArray:
          if (mod >= 4) {
            // numeric(10,2) has modifier ((10 << 16) | 2) + 4, which decodes to precision 10 and
            // scale 2.
            c.precision = ((mod - 4) >> 16) & 0xffff;
            c.scale = (mod - 4) & 0xffff;
          }
          break;
        default:
          break;
      }
      if (!TypeName(type)) missing.push_back(type);
    }
    if (!missing.empty()) LookUpTypes(missing);
    for (int j = 0; j < n; ++j) {
      if (const std::string* name = TypeName(PQftype(r, j))) cols[j].type = *name;
    }
    return cols;
  }

  // Built-in names are checked first, then the session cache. The pointer stays valid because
  // std::map nodes do not move when other entries are added.
  const std::string* TypeName(Oid type) const {
    const auto& builtin = BuiltinTypeNames();
    if (auto it = builtin.find(type); it != builtin.end()) return &it->second;
    if (auto it = looked_up_.find(type); it != looked_up_.end()) return &it->second;
    return nullptr;
  }

  // Names of user types (enums, domains, extension types), read from pg_type once per session.
  // Best effort: a failure (an aborted transaction, say) leaves the names empty.
  void LookUpTypes(const std::vector<Oid>& oids) {
    // The OIDs go as one text parameter in array form, such as "{16384,16390}", which the query
    // casts to oid[].
    std::string list = "{";
    for (size_t i = 0; i < oids.size(); ++i) list += (i ? "," : "") + std::to_string(oids[i]);
    list += "}";
    const char* values[] = {list.c_str()};
    PgResultPtr r(PQexecParams(c_.get(),
                               "SELECT oid::int8, upper(typname) FROM pg_catalog.pg_type "
                               "WHERE oid = ANY($1::oid[])",
                               1, nullptr, values, nullptr, nullptr, 0));
    // Only OIDs found are cached, so a failed or partial lookup is tried again the next time those
    // types appear.
    if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) return;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      int64_t oid = 0;
      if (common::ParseInt64(PQgetvalue(r.get(), i, 0), &oid)) {
        looked_up_[static_cast<Oid>(oid)] = PQgetvalue(r.get(), i, 1);
      }
    }
  }

  // The non-localized severity is compared, so the check works whatever language the server's
  // messages use.
  static void OnNotice(void* self, const PGresult* r) {
    const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (sev && (std::strcmp(sev, "FATAL") == 0 || std::strcmp(sev, "PANIC") == 0)) {
      static_cast<PgConn*>(self)->fatal_ = true;
    }
  }

  PgConnPtr c_;
  // Once set it is never cleared, so the session stays broken.
  bool fatal_ = false;
  std::map<Oid, std::string> looked_up_;
};

class PgConnector final : public Connector {
 public:
  // The DSN is converted once; each Connect opens a new session from it.
  explicit PgConnector(const std::string& dsn) : conninfo_(PostgresConninfoForLibpq(dsn)) {}
  Result<std::unique_ptr<DriverConn>> Connect() override {
    PgConnPtr c(PQconnectdb(conninfo_.c_str()));
    // A null connection is reported through TrimmedConnError as out of memory.
    if (!c || PQstatus(c.get()) != CONNECTION_OK) return Status::Error(TrimmedConnError(c.get()));
    // Cells are read in UTF-8 and dates in ISO form, whatever the server's defaults.
    const char* encoding = PQparameterStatus(c.get(), "client_encoding");
    // The encoding is changed only when the server reports something other than UTF8.
    if ((!encoding || std::strcmp(encoding, "UTF8") != 0) &&
        PQsetClientEncoding(c.get(), "UTF8") != 0) {
      return Status::Error(TrimmedConnError(c.get()));
    }
    const char* style = PQparameterStatus(c.get(), "DateStyle");
    // DateStyle reads like "ISO, MDY", so only its prefix is checked. ParsePgTime reads only ISO
    // output.
    if (!style || std::strncmp(style, "ISO", 3) != 0) {
      PgResultPtr r(PQexec(c.get(), "SET DateStyle TO ISO"));
      if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        return Status::Error(r ? ResultError(r.get(), c.get()) : TrimmedConnError(c.get()));
      }
    }
    // Setup failures return before this point; c is freed there with PQfinish.
    return std::unique_ptr<DriverConn>(std::make_unique<PgConn>(std::move(c)));
  }

 private:
  std::string conninfo_;  // the DSN with its schema as a start-up setting
};

}  // namespace

Result<std::unique_ptr<Connector>> NewPostgresConnector(const std::string& dsn) {
  // The client library must be loaded before any of the lazily bound functions above are called,
  // so a failed load returns before a connector exists.
  if (common::Status s = platform::postgresql_client_library.Load(); !s.ok()) return s;
  return std::unique_ptr<Connector>(std::make_unique<PgConnector>(dsn));
}

}  // namespace db::internal
