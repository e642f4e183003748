#include "common/strings.h"

#include <gtest/gtest.h>

#include <optional>

namespace common {
namespace {

TEST(ParseNumbers, TakeTheWholeTextOrNothing) {
  struct Case {
    const char* text;
    std::optional<int64_t> i;
    std::optional<uint64_t> u;
    std::optional<double> d;
  };
  const Case cases[] = {
      {"42", 42, 42u, 42.0},
      {"+7", 7, 7u, std::nullopt},
      {"-5", -5, std::nullopt, -5.0},
      {"+-5", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
      {"12x", std::nullopt, std::nullopt, std::nullopt},
      {"2.75", std::nullopt, std::nullopt, 2.75},
      {"1e3", std::nullopt, std::nullopt, 1000.0},
      {"9223372036854775807", INT64_MAX, 9223372036854775807u, 9223372036854775807.0},
      {"9223372036854775808", std::nullopt, 9223372036854775808u, 9223372036854775808.0},
      {"18446744073709551616", std::nullopt, std::nullopt, 18446744073709551616.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    EXPECT_EQ(ParseInt64(c.text, &i) ? std::optional<int64_t>(i) : std::nullopt, c.i);
    EXPECT_EQ(ParseUint64(c.text, &u) ? std::optional<uint64_t>(u) : std::nullopt, c.u);
    EXPECT_EQ(ParseDouble(c.text, &d) ? std::optional<double>(d) : std::nullopt, c.d);
  }
}

TEST(PercentEscape, KeepsUnreservedBytes) {
  EXPECT_EQ(QueryEscape("a-b_c.d~e f/é"), "a-b_c.d~e+f%2F%C3%A9");
  EXPECT_EQ(PathEscape("a b$&+:=@/"), "a%20b$&+:=@%2F");
}

}  // namespace
}  // namespace common
