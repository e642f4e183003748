#include "sqlexec/clean.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: name labels the trace, in is passed to CleanSQL, and want is the exact text it
// must return.
struct Case {
  const char* name;
  std::string in;
  std::string want;
};

TEST(CleanSQL, FollowsItsRules) {
  const Case cases[] = {
      {"empty", "", ""},
      {"only comments, blanks and semicolons", "-- a\n\n  ;\n/* b */\n# c x\n;", ""},
      {"two semicolons on a line are kept but one", "-- a\n;;", ";"},
      {"one trailing semicolon removed", "SELECT 1;", "SELECT 1"},
      {"only one of two semicolons removed", "SELECT 1;;", "SELECT 1;"},
      {"blank before the semicolon stays", "SELECT 1 ;", "SELECT 1 "},
      {"line of only a semicolon disappears", "SELECT 1\n;", "SELECT 1"},
      {"comments and white space", "-- note\nSELECT  *\tFROM t   -- tail", "SELECT * FROM t"},
      {"CRLF lines", "SELECT 1\r\nFROM t\r\n", "SELECT 1\nFROM t"},
      {"quote keeps markers and blanks", "SELECT 'a  --  b'", "SELECT 'a  --  b'"},
      {"hash at the end of a line is text", "SELECT 1 #", "SELECT 1 #"},
      {"hash comment", "SELECT 1 # x", "SELECT 1"},
      {"dash at the end of a line is text", "SELECT 1 -", "SELECT 1 -"},
      {"block comment over two lines", "/* a\nb */\nSELECT 1", "SELECT 1"},
      {"block comments do not nest", "/* a /* b */ SELECT 1", "SELECT 1"},
      {"close marker outside a comment is text", "SELECT 2 */ 1", "SELECT 2 */ 1"},
      {"comment between words leaves one blank", "SELECT a /* x */ b", "SELECT a b"},
      {"comment glued to words leaves none", "SELECT a/* x */b", "SELECT ab"},
      {"escaped quote", "SELECT 'it\\'s' -- c", "SELECT 'it\\'s'"},
      {"other quote inside a quote", "SELECT \"a'b\"  ,  `c\"d`", "SELECT \"a'b\" , `c\"d`"},
      {"string spanning lines loses indentation", "SELECT 'a\n    b'", "SELECT 'a\nb'"},
      {"dollar body keeps its comment", "DO $$ BEGIN\n  -- keep\nEND $$;",
       "DO $$ BEGIN\n-- keep\nEND $$"},
      {"dollar body keeps white space", "SELECT $f$a   b$f$  ,  1", "SELECT $f$a   b$f$ , 1"},
      {"block comment opens inside a dollar body", "SELECT $$a /* x */ b$$", "SELECT $$a  b$$"},
      {"any text between dollars is a tag", "SELECT $1, $2 -- c\nx", "SELECT $1, $2 -- c\nx"},
      {"lone dollar is text", "SELECT $1  -- c", "SELECT $1"},
      {"quote inside a dollar body hides its end", "SELECT $$ ' $$ -- x", "SELECT $$ ' $$ -- x"},
      {"comment marker in a string", "SELECT '/* no */' /* yes */", "SELECT '/* no */'"},
      {"invalid UTF-8 dropped", "SELECT '\xff\xc3(a' \xe2\x82", "SELECT '(a'"},
      {"replacement character dropped", "SELECT 'a\xef\xbf\xbd'", "SELECT 'a'"},
      {"multibyte text kept", "SELECT '名前'  AS  \xc3\xa9", "SELECT '名前' AS \xc3\xa9"},
      {"unicode white space collapsed and trimmed",
       "\xe3\x80\x80SELECT\xc2\xa0\xc2\xa0 1\xe2\x80\x83", "SELECT 1"},
      {"unicode blank after a blank is dropped", "SELECT \xc2\xa0 1", "SELECT 1"},
      {"empty lines removed", "SELECT 1\n\n\n  \nFROM t", "SELECT 1\nFROM t"},
      {"leading blank after a dropped comment", "/* c */   SELECT 1", "SELECT 1"},
      {"semicolon line after a comment line", "SELECT 1 -- x\n ; -- y", "SELECT 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sqlexec::CleanSQL(c.in), c.want);
  }
}

// CleanSQL removes only one semicolon, but this removes the whole run at the end. It keeps the
// blank before the run and turns an all-semicolon input into an empty string.
TEST(CleanSQL, TrailingSemicolonsTrimmed) {
  EXPECT_EQ(sqlexec::TrimTrailingSemicolons("SELECT 1;;;"), "SELECT 1");
  EXPECT_EQ(sqlexec::TrimTrailingSemicolons("SELECT 1 ;"), "SELECT 1 ");
  EXPECT_EQ(sqlexec::TrimTrailingSemicolons(";;"), "");
  EXPECT_EQ(sqlexec::TrimTrailingSemicolons(""), "");
}

}  // namespace
