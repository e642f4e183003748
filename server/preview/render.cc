/*
 * Renders a request JSON value as an SQL literal for a column type. RenderValue applies the first
 * matching rule in a fixed order: NULL, BIT types through BitLiteral, boolean types through
 * BooleanValue, and numeric types checked by IsNumericLiteral. After those come JSON lists and
 * objects as compact JSON, then text types as quoted plain text, and for any other type the
 * value's own kind. Quoting and the spelling of booleans come from the Generator's dialect.
 */
#include "preview/render.h"

#include <algorithm>
#include <array>

#include "common/strings.h"
#include "preview/patterns.h"

namespace preview {

using common::Status;
using Kind = JsonValue::Kind;

namespace {

// Kept sorted for binary search.
constexpr auto kNumericTypes = std::to_array<std::string_view>(
    {"BIGINT", "BIGSERIAL", "DEC", "DECIMAL", "DOUBLE", "FLOAT", "INT", "INTEGER", "MEDIUMINT",
     "NUMERIC", "REAL", "SERIAL", "SMALLINT", "SMALLSERIAL", "TINYINT"});
// Types whose values are always quoted as text whatever the JSON kind, so the number 5 for a
// VARCHAR column becomes quoted text.
constexpr auto kTextTypes = std::to_array<std::string_view>(
    {"BINARY",     "BLOB",       "BYTEA",    "CHAR",      "CIDR",   "DATE",      "DATETIME",
     "ENUM",       "INET",       "INTERVAL", "JSON",      "JSONB",  "LONGBLOB",  "LONGTEXT",
     "MEDIUMBLOB", "MEDIUMTEXT", "SET",      "TEXT",      "TIME",   "TIMESTAMP", "TIMESTAMPTZ",
     "TINYBLOB",   "TINYTEXT",   "UUID",     "VARBINARY", "VARCHAR"});
// The sizes and order are checked at compile time because ContainsName needs ascending order.
static_assert(kNumericTypes.size() == 15 &&
              std::is_sorted(kNumericTypes.begin(), kNumericTypes.end()));
static_assert(kTextTypes.size() == 26 && std::is_sorted(kTextTypes.begin(), kTextTypes.end()));

void AppendPlainText(const JsonValue& v, std::string* out) {
  switch (v.kind) {
    case Kind::kNull:
      out->append("<nil>");
      break;
    case Kind::kBool:
      out->append(v.boolean ? "true" : "false");
      break;
    case Kind::kNumber:
    case Kind::kString:
      out->append(v.text);
      break;
    case Kind::kList:
      out->push_back('[');
      for (size_t i = 0; i < v.list.size(); ++i) {
        // Example: the list [1, "a", null] gives "[1 a <nil>]"; strings are neither quoted nor
        // escaped here.
        if (i) out->push_back(' ');
        AppendPlainText(v.list[i], out);
      }
      out->push_back(']');
      break;
    case Kind::kObject:
      out->append("map[");
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i) out->push_back(' ');
        out->append(v.members[i].first);
        out->push_back(':');
        AppendPlainText(v.members[i].second, out);
      }
      out->push_back(']');
      break;
  }
}

const char* BoolLiteral(const Generator& g, bool b) {
  // PostgreSQL gets TRUE/FALSE; every other dialect gets 1/0.
  if (g.IsPostgres()) return b ? "TRUE" : "FALSE";
  return b ? "1" : "0";
}

}  // namespace

std::string PlainText(const JsonValue& v) {
  // Strings and numbers return their text without going through the recursive appender.
  if (v.kind == Kind::kString || v.kind == Kind::kNumber) return v.text;
  std::string out;
  AppendPlainText(v, &out);
  return out;
}

std::string NormalizedTypeName(std::string_view column_type) {
  std::string_view t = common::TrimSpace(column_type);
  // Cut at "(" first, then keep only the first word: " decimal(10,2) " gives DECIMAL, "int
  // unsigned" gives INT, an empty type gives "".
  std::vector<std::string> words = common::SplitFields(t.substr(0, t.find('(')));
  return words.empty() ? std::string() : common::ToUpper(words.front());
}

common::Result<std::string> BitLiteral(const JsonValue& v) {
  if (v.kind == Kind::kBool) return std::string(v.boolean ? "1" : "0");
  std::string text = PlainText(v);
  if (!IsBitString(text)) return Status::Error("无效的位串: " + text);
  return text;
}

common::Result<bool> BooleanValue(const JsonValue& v) {
  switch (v.kind) {
    case Kind::kBool:
      return v.boolean;
    case Kind::kNumber:
      // Only the exact literals 1 and 0 count, so 1.0 or 1e0 are refused.
      if (v.text == "1") return true;
      if (v.text == "0") return false;
      break;
    case Kind::kString: {
      std::string s = common::ToLower(common::TrimSpace(v.text));
      if (s == "1" || s == "true") return true;
      if (s == "0" || s == "false") return false;
      break;
    }
    default:
      break;
  }
  return Status::Error("无效的布尔值: " + PlainText(v));
}

common::Result<std::string> RenderValue(const Generator& g, const JsonValue& v,
                                        std::string_view column_type) {
  if (v.is_null()) return std::string("NULL");
  // The BIT test uses the whole trimmed, upper-cased type, so bit(8) renders as B'…' while "bit
  // varying" falls through to the later rules.
  if (IsBitType(common::ToUpper(common::TrimSpace(column_type)))) {
    auto bits = BitLiteral(v);
    if (!bits.ok()) return bits.status();
    return "B'" + *bits + "'";
  }
  std::string base = NormalizedTypeName(column_type);
  if (base == "BOOL" || base == "BOOLEAN") {
    auto b = BooleanValue(v);
    if (!b.ok()) return b.status();
    return std::string(BoolLiteral(g, *b));
  }
  // Any kind reaches the numeric check through its plain text: the string "12.5" passes as 12.5,
  // and true gives "true" and fails.
  if (ContainsName(kNumericTypes, base)) {
    std::string text = PlainText(v);
    if (!IsNumericLiteral(text)) return Status::Error("无效的数值: " + text);
    return text;
  }
  // A list or object for a JSON column is the JSON text itself, which the server can read.
  if ((base == "JSON" || base == "JSONB") && (v.kind == Kind::kList || v.kind == Kind::kObject)) {
    return QuoteText(g, CompactJson(v));
  }
  // A JSON column with a string value lands here, because JSON is also a text type, and is quoted
  // as given.
  if (ContainsName(kTextTypes, base)) return QuoteText(g, PlainText(v));
  // An unknown or empty type, e.g. "character varying", decides by kind: numbers raw, strings
  // quoted, booleans per dialect, lists and objects as quoted plain text.
  switch (v.kind) {
    case Kind::kNumber:
      return v.text;
    case Kind::kString:
      return QuoteText(g, v.text);
    case Kind::kBool:
      return std::string(BoolLiteral(g, v.boolean));
    default:
      return QuoteText(g, PlainText(v));
  }
}

}  // namespace preview
