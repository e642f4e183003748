// The values that travel through the database-handle layer: query parameters and result cells.
// A cell keeps the kind its driver delivered it as, so callers can tell a MySQL DECIMAL (byte
// string) from a PostgreSQL NUMERIC (text) or an INT column (integer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/status.h"

namespace db {

// A wall-clock time as the server gave it: the civil fields plus the offset from UTC that
// they are in. PostgreSQL TIMESTAMP and DATE values carry offset 0.
struct TimeValue {
  int year = 1;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanos = 0;           // 0..999999999
  int offset_seconds = 0;  // east of UTC

  // "2006-01-02T15:04:05.999999999Z07:00": fraction only when non-zero, trailing zeros cut,
  // offset 0 written as "Z".
  std::string Rfc3339() const;
  // "2006-01-02 15:04:05": the value's own clock time, no fraction, no zone.
  std::string SqlText() const;
  bool operator==(const TimeValue&) const = default;
};

class Value {
 public:
  enum class Kind { kNull, kInt, kUint, kFloat, kBool, kText, kBytes, kTime };

  Value() = default;  // NULL
  Value(std::nullptr_t) {}
  Value(int v) : v_(int64_t{v}) {}
  Value(unsigned v) : v_(int64_t{v}) {}
  Value(long v) : v_(int64_t{v}) {}
  Value(long long v) : v_(int64_t{v}) {}
  Value(unsigned long v) : v_(uint64_t{v}) {}
  Value(unsigned long long v) : v_(uint64_t{v}) {}
  Value(double v) : v_(v) {}
  Value(bool v) : v_(v) {}
  Value(const char* v) : v_(Text{v}) {}
  Value(std::string v) : v_(Text{std::move(v)}) {}
  Value(std::string_view v) : v_(Text{std::string(v)}) {}
  Value(TimeValue v) : v_(v) {}
  static Value Bytes(std::string bytes) {
    Value v;
    v.v_ = ByteString{std::move(bytes)};
    return v;
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  // Each accessor REQUIRES the matching kind.
  int64_t int_value() const { return std::get<int64_t>(v_); }
  uint64_t uint_value() const { return std::get<uint64_t>(v_); }
  double float_value() const { return std::get<double>(v_); }
  bool bool_value() const { return std::get<bool>(v_); }
  const TimeValue& time_value() const { return std::get<TimeValue>(v_); }
  // REQUIRES: kind() is kText or kBytes.
  const std::string& str() const;

  bool operator==(const Value&) const = default;

 private:
  struct Text {
    std::string s;
    bool operator==(const Text&) const = default;
  };
  struct ByteString {
    std::string s;
    bool operator==(const ByteString&) const = default;
  };
  // The order matches Kind.
  std::variant<std::monostate, int64_t, uint64_t, double, bool, Text, ByteString, TimeValue> v_;
};

using Params = std::vector<Value>;
using Row = std::vector<Value>;

// Reading a cell as a plain type. A kind with no conversion fails with "converting <kind> to
// <type> is unsupported" (kinds and types named NULL, int64, uint64, float64, bool, string,
// []uint8, time.Time: "converting NULL to string is unsupported"); a text that is not a number
// fails with "converting driver.Value type <kind> ("<text>") to a <type>: invalid syntax".
//   ScanText:  text/bytes as they are, integers in decimal, floats as FormatFloat, booleans as
//              "true"/"false", times as Rfc3339.
//   ScanInt:   integers; unsigned values that fit; text/bytes holding a whole decimal number.
//   ScanFloat: numbers; text/bytes holding a decimal number.
//   ScanBool:  booleans; integers 0/1; text "1", "t", "T", "TRUE", "true", "True" and the
//              matching false spellings.
common::Result<std::string> ScanText(const Value& v);
common::Result<int64_t> ScanInt(const Value& v);
common::Result<double> ScanFloat(const Value& v);
common::Result<bool> ScanBool(const Value& v);

// The shortest text that reads back as the same double: plain decimals ("0.0001", "123456.5")
// while the decimal exponent of that shortest form is from -4 to 5, exponent form otherwise
// ("1.5e+06", "1e-05": at least two exponent digits, with its sign). "+Inf", "-Inf" and "NaN"
// for the special values.
std::string FormatFloat(double v);

// A short description for logs and test failures: NULL, 42, 'text', x'00ff', time …
std::string DebugString(const Value& v);

}  // namespace db
