// Runs the request/answer cases in tests/testdata/preview/*.test through the preview
// handlers (no network): the body goes in, the exact status and SQL or message come out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "preview/handlers.h"

namespace {

// One case read from a .test file: route is the request path, body the raw JSON sent, status the
// expected HTTP status, and expected either the SQL text or the error message.
struct Case {
  std::string id;  // file stem, index and title, usable as a test name
  std::string title;
  std::string route;
  std::string body;
  int status = 0;
  std::string expected;
};

// The index is zero-padded to two digits so names sort in file order up to 99, and each
// non-alphanumeric character of the title becomes '_'. For example, stem "row", index 3 and title
// "a b" give "row_03_a_b".
std::string TestName(const std::string& stem, size_t index, const std::string& title) {
  std::string name = stem + "_" + (index < 10 ? "0" : "") + std::to_string(index) + "_";
  for (char c : title) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

std::vector<Case> LoadCases() {
  std::vector<std::filesystem::path> files;
  // Only files ending in .test are read, and they are sorted so case order and names do not depend
  // on directory order.
  for (const auto& entry : std::filesystem::directory_iterator(TL_PREVIEW_TESTDATA)) {
    if (entry.path().extension() == ".test") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Case> cases;
  for (const auto& file : files) {
    std::ifstream in(file);
    std::string line;
    // A "=== title" line opens a case, and the next line is its route. Lines up to a "--- status"
    // line form the body, and the lines after it, up to the next "===", are the expected text.
    // Lines before the first "===" are ignored.
    enum { kNone, kRoute, kBody, kExpected } state = kNone;
    std::vector<std::string> body, expected;
    Case current;
    size_t index = 0;
    // Saves the case in progress; it is called at each new header and at end of file, and does
    // nothing before the first header. Trailing blank lines of the expected text are dropped, but
    // body blank lines are kept, and both are rejoined with "\n" without a final newline.
    auto finish = [&] {
      if (state == kNone) return;
      while (!expected.empty() && expected.back().empty()) expected.pop_back();
      std::string text;
      for (size_t i = 0; i < expected.size(); ++i) text += (i ? "\n" : "") + expected[i];
      current.expected = text;
      std::string b;
      for (size_t i = 0; i < body.size(); ++i) b += (i ? "\n" : "") + body[i];
      current.body = b;
      cases.push_back(current);
      body.clear();
      expected.clear();
    };
    while (std::getline(in, line)) {
      if (line.rfind("=== ", 0) == 0) {
        finish();
        current = Case();
        current.title = line.substr(4);
        current.id = TestName(file.stem().string(), ++index, current.title);
        state = kRoute;
      } else if (state == kRoute) {
        current.route = line;
        state = kBody;
      } else if (state == kBody && line.rfind("--- ", 0) == 0) {
        // std::stoi throws when the text after "--- " does not start with a number, which aborts
        // loading the cases.
        current.status = std::stoi(line.substr(4));
        state = kExpected;
      } else if (state == kBody) {
        body.push_back(line);
      } else if (state == kExpected) {
        expected.push_back(line);
      }
    }
    finish();
  }
  return cases;
}

// Maps each route path used in the files to its handler, built once on first use.
const std::map<std::string, http::Handler>& Routes() {
  static const std::map<std::string, http::Handler> routes = {
      {"/api/sql-preview/row-insert", preview::HandlePreviewRowInsert},
      {"/api/sql-preview/row-update", preview::HandlePreviewRowUpdate},
      {"/api/sql-preview/row-delete", preview::HandlePreviewRowDelete},
      {"/api/sql-preview/object", preview::HandlePreviewObject},
      {"/api/sql-preview/indexes", preview::HandlePreviewIndexes},
      {"/api/sql-preview/foreign-keys", preview::HandlePreviewForeignKeys},
      {"/api/sql-preview/table-create", preview::HandlePreviewCreateTable},
      {"/api/sql-preview/table-alter", preview::HandlePreviewAlterTable},
      {"/api/sql-preview/table-info", preview::HandlePreviewTableInfo},
  };
  return routes;
}

class PreviewCase : public testing::TestWithParam<Case> {};

// Handlers are called directly with only a body, so no server or network is involved. A 200 answer
// must have exactly the keys code and sql; any other status must have exactly one key, error.
TEST_P(PreviewCase, AnswersExactly) {
  const Case& c = GetParam();
  SCOPED_TRACE(c.title);
  auto route = Routes().find(c.route);
  ASSERT_NE(route, Routes().end()) << "unknown route " << c.route;
  http::Request req;
  req.body = c.body;
  http::Response res;
  route->second(req, res);
  ASSERT_EQ(res.status, c.status) << res.body;
  auto answer = nlohmann::json::parse(res.body);
  if (c.status == 200) {
    EXPECT_EQ(answer.size(), 2u) << res.body;
    EXPECT_EQ(answer["code"], 200);
    EXPECT_EQ(answer["sql"].get<std::string>(), c.expected);
  } else {
    EXPECT_EQ(answer.size(), 1u) << res.body;
    EXPECT_EQ(answer["error"].get<std::string>(), c.expected);
  }
}

// LoadCases runs when the suite is instantiated, and each case's id becomes its test name, so ids
// must be unique and valid as test names.
INSTANTIATE_TEST_SUITE_P(Files, PreviewCase, testing::ValuesIn(LoadCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.id; });

// The same request always gives the same text, whatever order its keys arrive in.
TEST(PreviewCases, OutputDoesNotDependOnKeyOrder) {
  // The two bodies differ only in key order, at the top level and inside values and where, so
  // byte-equal responses cover nested objects too.
  const char* a =
      R"({"dbType":"mysql","table":"t","values":{"z":1,"a":2,"m":"x"},"where":{"k2":1,"k1":null}})";
  const char* b =
      R"({"where":{"k1":null,"k2":1},"values":{"m":"x","a":2,"z":1},"table":"t","dbType":"mysql"})";
  http::Request ra, rb;
  ra.body = a;
  rb.body = b;
  http::Response resa, resb;
  preview::HandlePreviewRowUpdate(ra, resa);
  preview::HandlePreviewRowUpdate(rb, resb);
  EXPECT_EQ(resa.status, 200);
  EXPECT_EQ(resa.body, resb.body);
}

// A 200,000-character value list goes through the same path as a short one, quickly.
TEST(PreviewCases, LongEnumerationList) {
  // Builds 'v0', 'v1', and so on until the list passes 200,000 characters; the two-second limit
  // checks that a list this long is handled in time.
  std::string values;
  for (int i = 0; values.size() < 200000; ++i)
    values += (i ? ", 'v" : "'v") + std::to_string(i) + "'";
  nlohmann::json body = {{"dbType", "mysql"},
                         {"table", "t"},
                         {"columns", {{{"name", "e"}, {"type", "enum"}, {"length", values}}}}};
  http::Request req;
  req.body = body.dump();
  http::Response res;
  auto start = std::chrono::steady_clock::now();
  preview::HandlePreviewCreateTable(req, res);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(res.status, 200) << res.body.substr(0, 200);
  EXPECT_EQ(nlohmann::json::parse(res.body)["sql"].get<std::string>(),
            "CREATE TABLE `t` (\n  `e` ENUM(" + values + ")\n);");

  // Appending the unquoted item v makes the list malformed, so the handler answers 400 with the
  // field's length-format error for column e.
  body["columns"][0]["length"] = values + ", v";
  req.body = body.dump();
  preview::HandlePreviewCreateTable(req, res);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(nlohmann::json::parse(res.body)["error"].get<std::string>(),
            "字段 e: 字段长度格式不正确");
}

}  // namespace
