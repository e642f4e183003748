/*
 * Checks the value layer: float formatting, time rendering in RFC 3339 and SQL forms, the Scan
 * conversions from a Value to text, integer, bool and float, and that a Value keeps its kind even
 * when two values print alike.
 */
#include "db/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace db {
namespace {

// Shortest round-tripping digits are used, with plain notation for decimal exponents -4 to 5 and
// exponent form otherwise, where the exponent is signed and has at least two digits. So 123456
// stays plain, 1500000 becomes 1.5e+06 and 0.00001 becomes 1e-05. Infinities carry an explicit
// sign.
TEST(FormatFloat, ShortestWithGoExponentRule) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {123456, "123456"},
      {1500000, "1.5e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(FormatFloat(v), want) << want;
}

TEST(TimeValue, Rfc3339AndSqlText) {
  // Zero nanos and a zero offset give no fraction and a Z suffix. SqlText drops both the fraction
  // and the offset in each case here.
  TimeValue t{2024, 3, 9, 7, 5, 3, 0, 0};
  EXPECT_EQ(t.Rfc3339(), "2024-03-09T07:05:03Z");
  EXPECT_EQ(t.SqlText(), "2024-03-09 07:05:03");
  // 120000000 ns prints as .12 with trailing zeros trimmed, and 19800 s prints as +05:30. A single
  // nanosecond keeps all nine digits.
  t.nanos = 120000000;
  t.offset_seconds = 5 * 3600 + 30 * 60;
  EXPECT_EQ(t.Rfc3339(), "2024-03-09T07:05:03.12+05:30");
  EXPECT_EQ(t.SqlText(), "2024-03-09 07:05:03");
  t.nanos = 1;
  t.offset_seconds = -3600;
  EXPECT_EQ(t.Rfc3339(), "2024-03-09T07:05:03.000000001-01:00");
}

// NULL fails each scan with its own message. ScanInt rejects "1.5" and rejects 1 << 63 as a
// uint64, because that value is one past the int64 maximum.
TEST(Scan, ConvertsLikeDatabaseSql) {
  EXPECT_EQ(*ScanText(Value(int64_t{-42})), "-42");
  EXPECT_EQ(*ScanText(Value(uint64_t{18446744073709551615u})), "18446744073709551615");
  EXPECT_EQ(*ScanText(Value::Bytes("12.50")), "12.50");
  EXPECT_EQ(*ScanText(Value(true)), "true");
  EXPECT_EQ(*ScanText(Value(2.5)), "2.5");
  EXPECT_EQ(ScanText(Value()).status().message(), "converting NULL to string is unsupported");

  EXPECT_EQ(*ScanInt(Value("17")), 17);
  EXPECT_EQ(*ScanInt(Value::Bytes("-3")), -3);
  EXPECT_EQ(*ScanInt(Value(uint64_t{5})), 5);
  EXPECT_EQ(ScanInt(Value("1.5")).status().message(),
            "converting driver.Value type string (\"1.5\") to a int64: invalid syntax");
  EXPECT_FALSE(ScanInt(Value(uint64_t{1} << 63)).ok());
  EXPECT_EQ(ScanInt(Value()).status().message(), "converting NULL to int64 is unsupported");

  // ScanBool accepts 1 and "f" but not "yes", and ScanFloat rejects trailing characters after a
  // number.
  EXPECT_TRUE(*ScanBool(Value(int64_t{1})));
  EXPECT_FALSE(*ScanBool(Value("f")));
  EXPECT_FALSE(ScanBool(Value("yes")).ok());
  EXPECT_DOUBLE_EQ(*ScanFloat(Value::Bytes("2.75")), 2.75);
  EXPECT_FALSE(ScanFloat(Value("2.75x")).ok());
}

// Text and bytes with the same contents compare unequal even though str() gives the same for both.
// A plain int literal maps to kInt and size_t maps to kUint.
TEST(Value, KeepsKindApartForEqualText) {
  EXPECT_NE(Value("ab"), Value::Bytes("ab"));
  EXPECT_EQ(Value("ab").str(), Value::Bytes("ab").str());
  EXPECT_EQ(Value(int64_t{1}).kind(), Value::Kind::kInt);
  EXPECT_EQ(Value(3).kind(), Value::Kind::kInt);
  EXPECT_EQ(Value(size_t{3}).kind(), Value::Kind::kUint);
  EXPECT_EQ(Value("x").kind(), Value::Kind::kText);
  EXPECT_EQ(Value(false).kind(), Value::Kind::kBool);
  EXPECT_TRUE(Value(nullptr).is_null());
}

}  // namespace
}  // namespace db
