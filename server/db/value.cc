/*
 * Converts a Value to plain types and text. Each Scan function switches on the value's kind and
 * either converts or fails. Kinds with no conversion fail through Unsupported, and text or numbers
 * that do not parse fail through ParseFailure; both name the kind with KindName. ScanBool builds
 * its own message for values that are not a boolean. FormatFloat gives the shortest round-trip
 * text, which ScanText uses and, through it, DebugString. TimeValue renders itself either as RFC
 * 3339 with fraction and offset or as plain clock time.
 */
#include "db/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/strings.h"

namespace db {
namespace {

// Names each kind in error messages; the final return is reached only for a value outside the
// enumerators.
const char* KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::kNull:
      return "NULL";
    case Value::Kind::kInt:
      return "int64";
    case Value::Kind::kUint:
      return "uint64";
    case Value::Kind::kFloat:
      return "float64";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kText:
      return "string";
    case Value::Kind::kBytes:
      return "[]uint8";
    case Value::Kind::kTime:
      return "time.Time";
  }
  return "?";
}

common::Status Unsupported(const Value& v, const char* dest) {
  return common::Status::Error(std::string("converting ") + KindName(v.kind()) + " to " + dest +
                               " is unsupported");
}

common::Status ParseFailure(const Value& v, const char* dest, std::string_view text,
                            const char* why) {
  return common::Status::Error(std::string("converting driver.Value type ") + KindName(v.kind()) +
                               " (\"" + std::string(text) + "\") to a " + dest + ": " + why);
}

}  // namespace

std::string TimeValue::SqlText() const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return buf;
}

std::string TimeValue::Rfc3339() const {
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                        minute, second);
  std::string out(buf, n);
  // The fraction is printed as nine digits and trailing zeros are cut: 500000000 nanos gives
  // ".500000000", then ".5".
  if (nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", nanos);
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    // The offset is split by absolute value so the sign is written once: 19800 gives "+05:30" and
    // -3600 gives "-01:00"; leftover seconds are dropped.
    int off = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_seconds < 0 ? '-' : '+', off / 3600,
                  off / 60 % 60);
    out += buf;
  }
  return out;
}

const std::string& Value::str() const {
  if (const auto* t = std::get_if<Text>(&v_)) return t->s;
  return std::get<ByteString>(v_).s;
}

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // to_chars with a format but no precision yields the shortest form that reads back as the same
  // double.
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  // The exponent of the shortest scientific form decides between the two notations.
  size_t e = s.find('e');
  int exp = std::atoi(s.c_str() + e + 1);
  // Worked examples: 0.25 is 2.5e-01, exponent -1, so fixed text "0.25" follows; 2000000.0 is
  // 2e+06, exponent 6, so the scientific text is returned.
  if (exp < -4 || exp >= 6) return s;
  auto fix = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fix.ptr);
}

common::Result<std::string> ScanText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kText:
    case Value::Kind::kBytes:
      return v.str();
    case Value::Kind::kInt:
      return std::to_string(v.int_value());
    case Value::Kind::kUint:
      return std::to_string(v.uint_value());
    case Value::Kind::kFloat:
      return FormatFloat(v.float_value());
    case Value::Kind::kBool:
      return std::string(v.bool_value() ? "true" : "false");
    case Value::Kind::kTime:
      return v.time_value().Rfc3339();
    case Value::Kind::kNull:
      break;
  }
  return Unsupported(v, "string");
}

common::Result<int64_t> ScanInt(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInt:
      return v.int_value();
    case Value::Kind::kUint:
      // Above int64's maximum the error quotes the number in decimal, e.g. 18446744073709551615,
      // as out of range.
      if (v.uint_value() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return ParseFailure(v, "int64", std::to_string(v.uint_value()), "value out of range");
      }
      return static_cast<int64_t>(v.uint_value());
    case Value::Kind::kText:
    case Value::Kind::kBytes: {
      int64_t n = 0;
      if (!common::ParseInt64(v.str(), &n))
        return ParseFailure(v, "int64", v.str(), "invalid syntax");
      return n;
    }
    // A float always fails, even a whole one: 3.0 is quoted as "3" with invalid syntax.
    case Value::Kind::kFloat:
      return ParseFailure(v, "int64", FormatFloat(v.float_value()), "invalid syntax");
    default:
      break;
  }
  return Unsupported(v, "int64");
}

common::Result<double> ScanFloat(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kFloat:
      return v.float_value();
    case Value::Kind::kInt:
      return static_cast<double>(v.int_value());
    case Value::Kind::kUint:
      // Integers above 2^53 do not all fit a double exactly and may be rounded.
      return static_cast<double>(v.uint_value());
    case Value::Kind::kText:
    case Value::Kind::kBytes: {
      double d = 0;
      if (!common::ParseDouble(v.str(), &d))
        return ParseFailure(v, "float64", v.str(), "invalid syntax");
      return d;
    }
    default:
      break;
  }
  return Unsupported(v, "float64");
}

common::Result<bool> ScanBool(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kBool:
      return v.bool_value();
    case Value::Kind::kInt:
      // Only 0 and 1 convert; 2 or -1 fail instead of meaning true.
      if (v.int_value() == 0 || v.int_value() == 1) return v.int_value() == 1;
      return common::Status::Error("sql/driver: couldn't convert " + std::to_string(v.int_value()) +
                                   " into type bool");
    case Value::Kind::kUint:
      if (v.uint_value() <= 1) return v.uint_value() == 1;
      return common::Status::Error("sql/driver: couldn't convert " +
                                   std::to_string(v.uint_value()) + " into type bool");
    case Value::Kind::kText:
    case Value::Kind::kBytes: {
      const std::string& s = v.str();
      // Matching is exact and case-sensitive on these spellings, so "yes", " true" or "tRUE" all
      // fail.
      if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True")
        return true;
      if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
        return false;
      return common::Status::Error("sql/driver: couldn't convert \"" + s + "\" into type bool");
    }
    default:
      break;
  }
  return Unsupported(v, "bool");
}

std::string DebugString(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      return "NULL";
    case Value::Kind::kText:
      return "'" + v.str() + "'";
    case Value::Kind::kBytes: {
      static const char kHex[] = "0123456789abcdef";
      std::string out = "x'";
      // Each byte becomes two lowercase hex digits, high nibble first: bytes 0x00 0xff give 00ff.
      for (unsigned char c : v.str()) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      return out + "'";
    }
    case Value::Kind::kTime:
      return "time " + v.time_value().Rfc3339();
    case Value::Kind::kBool:
      return v.bool_value() ? "true" : "false";
    default:
      // Only the numeric kinds reach here, and ScanText has a text result for each of them.
      return *ScanText(v);
  }
}

}  // namespace db
