/*
 * Tests command-line parsing. ParseFlags takes the program name and the argument list and returns
 * an outcome whose kind says run, show help or fail, carrying either the host and port or the text
 * to print. ListenAddress and BrowserUrl then build the server address and the address to open
 * from those two values.
 */
#include "shell/flags.h"

#include <gtest/gtest.h>

namespace {

using Kind = shell::FlagsOutcome::Kind;

// Both one and two dashes work, with either a following argument or =value. Parsing stops at the
// first plain argument or at --, leaving the defaults localhost and 5001. The port text is not
// checked, so abc passes.
TEST(ParseFlags, AcceptsBothDashFormsAndBothValueForms) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string host, port;
  };
  const Case cases[] = {
      {"defaults", {}, "localhost", "5001"},
      {"next argument", {"-host", "0.0.0.0", "-port", "8080"}, "0.0.0.0", "8080"},
      {"two dashes and equals", {"--host=127.0.0.1", "--port=9"}, "127.0.0.1", "9"},
      {"mixed", {"-port=7", "--host", "h"}, "h", "7"},
      {"port not checked", {"-port", "abc"}, "localhost", "abc"},
      {"a plain argument ends the options", {"x", "-port", "1"}, "localhost", "5001"},
      {"double dash ends the options", {"--", "-port", "1"}, "localhost", "5001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = shell::ParseFlags("db-tarnlight", c.args);
    ASSERT_EQ(out.kind, Kind::kRun);
    EXPECT_EQ(out.flags.host, c.host);
    EXPECT_EQ(out.flags.port, c.port);
  }
}

TEST(ParseFlags, HelpAndMistakes) {
  auto help = shell::ParseFlags("prog", {"-h"});
  EXPECT_EQ(help.kind, Kind::kHelp);
  EXPECT_NE(help.text.find("-host string"), std::string::npos);
  EXPECT_NE(help.text.find("the web port (default \"5001\")"), std::string::npos);

  auto unknown = shell::ParseFlags("prog", {"-verbose"});
  EXPECT_EQ(unknown.kind, Kind::kError);
  // rfind at position 0 checks that the text starts with the message line, ahead of the usage
  // text.
  EXPECT_EQ(unknown.text.rfind("flag provided but not defined: -verbose\n", 0), 0u);
  EXPECT_NE(unknown.text.find("Usage of prog:"), std::string::npos);

  auto no_value = shell::ParseFlags("prog", {"--port"});
  EXPECT_EQ(no_value.kind, Kind::kError);
  EXPECT_EQ(no_value.text.rfind("flag needs an argument: -port\n", 0), 0u);
}

TEST(ParseFlags, AddressesAndBrowserUrl) {
  EXPECT_EQ(shell::ListenAddress({"localhost", "5001"}), "localhost:5001");
  EXPECT_EQ(shell::BrowserUrl({"localhost", "5001"}), "http://localhost:5001");
  EXPECT_EQ(shell::ListenAddress({"0.0.0.0", "8080"}), "0.0.0.0:8080");
  EXPECT_EQ(shell::BrowserUrl({"0.0.0.0", "8080"}), "http://127.0.0.1:8080");
}

}  // namespace
