/*
 * These tests cover common string helpers: number parsers that accept only the entire text,
 * percent-escaping for query strings and paths, and trimming and field splitting. The trimming and
 * splitting recognize Unicode white space in UTF-8 but leave look-alike, truncated or overlong
 * byte sequences untouched.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include <optional>

namespace common {
namespace {

// Each case lists what all three parsers should give, with nullopt meaning refused. The integer
// parsers take a leading '+' but ParseDouble refuses "+7"; signs never stack, and no spaces or
// trailing junk are allowed. INT64_MAX+1 fails signed but fits unsigned, and 2^64 overflows both
// integer parsers yet still parses as a double.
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
    // The out-parameter is read only when the parser returns true.
    EXPECT_EQ(ParseInt64(c.text, &i) ? std::optional<int64_t>(i) : std::nullopt, c.i);
    EXPECT_EQ(ParseUint64(c.text, &u) ? std::optional<uint64_t>(u) : std::nullopt, c.u);
    EXPECT_EQ(ParseDouble(c.text, &d) ? std::optional<double>(d) : std::nullopt, c.d);
  }
}

TEST(PercentEscape, KeepsUnreservedBytes) {
  // A space becomes '+', '/' is escaped, and each UTF-8 byte of é is escaped separately.
  EXPECT_EQ(QueryEscape("a-b_c.d~e f/é"), "a-b_c.d~e+f%2F%C3%A9");
  // A space becomes %20 and '/' is escaped, while $&+:=@ are kept as they are.
  EXPECT_EQ(PathEscape("a b$&+:=@/"), "a%20b$&+:=@%2F");
}

TEST(TrimSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Cases run from ASCII controls such as \v and \f through Unicode spaces to characters and bytes
  // that must not count as white space.
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n\v\fx\f", "x"},
      {"\u3000b\u3000", "b"},              // ideographic space
      {"\u00a0\u2003x\u2009\u200a", "x"},  // no-break, em, thin and hair spaces
      {"\u1680\u2028\u2029\u202f\u205f\u0085y", "y"},
      {"\u3000", ""},
      {"\u200bz\u200b", "\u200bz\u200b"},  // zero-width space is not white space
      {"\ufeffz", "\ufeffz"},              // nor is the byte-order mark
      {"中\u3000文", "中\u3000文"},        // inner white space stays
      {"\xe3\x80", "\xe3\x80"},            // a cut sequence is not white space
      {"\xc2", "\xc2"},
      {"\xe0\x80\xa0x", "\xe0\x80\xa0x"},  // an overlong blank neither
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
    // IsBlank must agree with trimming down to an empty result.
    EXPECT_EQ(IsBlank(c.in), std::string_view(c.want).empty()) << c.in;
  }
}

TEST(SplitFields, SplitsAtUnicodeWhiteSpace) {
  EXPECT_EQ(SplitFields("\u3000double\u00a0 precision\t"),
            (std::vector<std::string>{"double", "precision"}));
  // Input made only of white space yields no fields, not empty ones.
  EXPECT_TRUE(SplitFields("\u3000 \u2003").empty());
  // Bytes that only look like the start of a white space character are kept.
  EXPECT_EQ(SplitFields("a\xe3\x80"), (std::vector<std::string>{"a\xe3\x80"}));
}

}  // namespace
}  // namespace common
