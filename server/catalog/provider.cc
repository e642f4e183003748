/*
 * Creates the catalog provider for a database kind and holds helpers the providers share. These
 * order listed objects, turn a raw column default into text, spell out PostgreSQL action codes and
 * split grouped name lists. MySQL returns such lists as one comma-joined text and PostgreSQL as an
 * array literal, so each form has its own splitter.
 */
#include "catalog/provider.h"

#include <algorithm>

#include "common/strings.h"

namespace catalog {
namespace {

// Any type other than "table" or "view", including an empty one, ranks 2 and sorts last.
int ObjectTypeRank(const ObjectType& type) {
  if (type == "table") return 0;
  if (type == "view") return 1;
  return 2;
}

}  // namespace

common::Result<std::unique_ptr<Provider>> NewProvider(common::DbKind kind) {
  switch (kind) {
    case common::DbKind::kMySQL:
      return std::unique_ptr<Provider>(std::make_unique<MySQLProvider>());
    case common::DbKind::kPostgreSQL:
      return std::unique_ptr<Provider>(std::make_unique<PostgreSQLProvider>());
    // SQLite leaves the switch and gets the error built from its request name.
    case common::DbKind::kSQLite:
      break;
  }
  return common::Status::Error("不支持的数据库类型: " +
                               std::string(common::Traits(kind).request_name));
}

common::Result<std::unique_ptr<Provider>> NewProvider(std::string_view kind) {
  std::optional<common::DbKind> parsed =
      common::ParseDbKind(common::ToLower(common::TrimSpace(kind)));
  // SQLite parses but is refused here, so this error quotes the text as passed, untrimmed and in
  // its original case.
  if (parsed && *parsed != common::DbKind::kSQLite) return NewProvider(*parsed);
  return common::Status::Error("不支持的数据库类型: " + std::string(kind));
}

void SortObjects(std::vector<Object>& objects) {
  std::stable_sort(objects.begin(), objects.end(), [](const Object& a, const Object& b) {
    // Across types only the rank decides, so view "a" sorts after table "z".
    if (a.type == b.type) return a.name < b.name;  // std::string compares bytes as unsigned
    return ObjectTypeRank(a.type) < ObjectTypeRank(b.type);
  });
}

std::optional<std::string> NormalizeDefaultValue(const db::Value& raw) {
  switch (raw.kind()) {
    case db::Value::Kind::kNull:
      return std::nullopt;
    case db::Value::Kind::kText:
    case db::Value::Kind::kBytes:
      return raw.str();
    // Values that are neither null nor text go through ScanText. If that fails, the debug
    // rendering stands in, so a default is never dropped over a conversion error.
    default: {
      common::Result<std::string> text = db::ScanText(raw);
      if (text.ok()) return *text;
      return db::DebugString(raw);
    }
  }
}

std::string PostgresRuleName(std::string_view code) {
  std::string lower = common::ToLower(code);
  // Only a single character is decoded. Longer text such as "cascade" is upper-cased from the
  // original, giving "CASCADE".
  if (lower.size() == 1) {
    switch (lower[0]) {
      case 'a':
        return "NO ACTION";
      case 'c':
        return "CASCADE";
      case 'd':
        return "SET DEFAULT";
      case 'n':
        return "SET NULL";
      case 'r':
        return "RESTRICT";
    }
  }
  return common::ToUpper(code);
}

common::Result<std::vector<std::string>> DecodePostgresTextArray(std::string_view text) {
  auto bad = [&] { return common::Status::Error("不是PostgreSQL文本数组: " + std::string(text)); };
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return bad();
  std::vector<std::string> out;
  std::string_view body = text.substr(1, text.size() - 2);
  if (body.empty()) return out;
  size_t i = 0;
  // Each pass reads one element, after which the cursor must sit on a comma or at the end. For
  // example, {a,"b c"} gives a and b c, and "{}" gives an empty list.
  while (true) {
    std::string element;
    if (i < body.size() && body[i] == '"') {
      ++i;
      bool closed = false;
      while (i < body.size()) {
        char c = body[i++];
        // A backslash takes the next character literally. A backslash that is the last character
        // of the body is kept as text, and the unclosed quote then fails.
        if (c == '\\' && i < body.size()) {
          element.push_back(body[i++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          element.push_back(c);
        }
      }
      if (!closed) return bad();
    } else {
      size_t end = body.find(',', i);
      if (end == std::string_view::npos) end = body.size();
      std::string_view raw = body.substr(i, end - i);
      // An empty unquoted element, as in {a,,b} or a trailing comma, fails. So does any brace or
      // quote inside one, which rules out nested arrays.
      if (raw.empty() || raw.find_first_of("{}\"") != std::string_view::npos) return bad();
      // An unquoted NULL is a null element; a name is never null, so such an array is refused.
      if (common::ToUpper(raw) == "NULL") return bad();
      element = std::string(raw);
      i = end;
    }
    out.push_back(std::move(element));
    if (i == body.size()) break;
    // Text straight after a closing quote, as in {"a"b}, fails here.
    if (body[i] != ',') return bad();
    ++i;
  }
  return out;
}

// Quoting is not understood. A name containing a comma splits in two, and "a,,b" gives a, an empty
// text and b.
std::vector<std::string> SplitConcatenated(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    out.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

}  // namespace catalog
