/*
 * Checks sqlexec::SplitSQLStatements, which cuts a script at semicolons into trimmed statements
 * but never inside quotes, backticks, comments or $tag$ bodies. Empty pieces are dropped, so input
 * of only blanks and semicolons gives an empty list. A lone comment still counts as a statement.
 */
#include "sqlexec/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One table row: name labels the trace, in is the script, and want is the exact list of statements
// expected.
struct Case {
  const char* name;
  std::string in;
  std::vector<std::string> want;
};

TEST(SplitSQLStatements, HonoursQuotesCommentsAndDollarBodies) {
  // The rows fix these details. A doubled quote or a backslash keeps a quote from closing. $1 and
  // "$a b$" are plain text, not tags. Inside $a$ a different tag such as $b$ does not close the
  // body. An unclosed quote or comment runs to the end of the input. Unicode blanks such as U+00A0
  // and U+3000 are trimmed like ASCII ones.
  const Case cases[] = {
      {"empty", "", {}},
      {"only blanks and semicolons", " ;\n; \t;", {}},
      {"semicolon in a string",
       "INSERT INTO t VALUES('a;b'); DELETE FROM t;",
       {"INSERT INTO t VALUES('a;b')", "DELETE FROM t"}},
      {"doubled quote", "SELECT 'it''s'; SELECT 2", {"SELECT 'it''s'", "SELECT 2"}},
      {"doubled double quote", "SELECT \"a\"\";\"; SELECT 2", {"SELECT \"a\"\";\"", "SELECT 2"}},
      {"semicolon in a backtick name", "SELECT `a;b`; 2", {"SELECT `a;b`", "2"}},
      {"backslash escape", "SELECT 'a\\';b'; SELECT 2", {"SELECT 'a\\';b'", "SELECT 2"}},
      {"backslash escape in a backtick", "SELECT `a\\`;b`; 2", {"SELECT `a\\`;b`", "2"}},
      {"empty statement between", "SELECT 1; ; SELECT 2", {"SELECT 1", "SELECT 2"}},
      {"named dollar body",
       "CREATE FUNCTION f() RETURNS int AS $body$ SELECT 1; $body$ LANGUAGE sql; SELECT 2",
       {"CREATE FUNCTION f() RETURNS int AS $body$ SELECT 1; $body$ LANGUAGE sql", "SELECT 2"}},
      {"plain dollar body", "DO $$ BEGIN; END $$; SELECT 1", {"DO $$ BEGIN; END $$", "SELECT 1"}},
      {"positional parameter is no tag", "SELECT $1; SELECT 2", {"SELECT $1", "SELECT 2"}},
      {"dollar with other bytes is no tag", "SELECT $a b$; SELECT 2", {"SELECT $a b$", "SELECT 2"}},
      {"other tag inside a body", "SELECT $a$ $b$; $a$; 2", {"SELECT $a$ $b$; $a$", "2"}},
      {"dollar at the end", "SELECT $", {"SELECT $"}},
      {"line comment hides a semicolon",
       "SELECT 1 -- a; b\n; SELECT 2",
       {"SELECT 1 -- a; b", "SELECT 2"}},
      {"hash comment", "SELECT 1 # x;\n; 2", {"SELECT 1 # x;", "2"}},
      {"block comment", "SELECT /* ; */ 1; 2", {"SELECT /* ; */ 1", "2"}},
      {"block comment ends at the first close", "/* a /* b */ 1; 2", {"/* a /* b */ 1", "2"}},
      {"only a comment is a statement", "-- c", {"-- c"}},
      {"open quote runs to the end", "SELECT 'a; b", {"SELECT 'a; b"}},
      {"open comment runs to the end", "SELECT 1 /* ; ", {"SELECT 1 /* ;"}},
      {"unicode white space trimmed", "\xc2\xa0SELECT 1\xe3\x80\x80;", {"SELECT 1"}},
      {"quotes in a comment do not open", "-- it's\nSELECT 1; 2", {"-- it's\nSELECT 1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sqlexec::SplitSQLStatements(c.in), c.want);
  }
}

}  // namespace
