/*
 * Turns one database cell into the JSON value shown in a result grid. Typed kinds map directly,
 * while byte strings go through a chain of checks on the upper-cased column type, with IsTextType
 * and IsPrintableString tried last before falling back to hex.
 */
#include "sqlexec/convert.h"

#include <cstdint>
#include <string>

#include "common/crypto.h"
#include "common/strings.h"

namespace sqlexec {
namespace {

// The bytes as one big-endian number; of more than eight bytes only the last eight count.
int64_t BigEndian(std::string_view bytes) {
  uint64_t v = 0;
  // Each byte shifts the earlier ones up: bytes {0x01, 0x02} give 258, and from a ninth byte on
  // the first bytes are shifted out. Eight bytes with the top bit set come out negative after the
  // cast.
  for (unsigned char b : bytes) v = (v << 8) | b;
  return static_cast<int64_t>(v);
}

bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

}  // namespace

bool IsTextType(std::string_view t) {
  for (std::string_view part : {"CHAR", "VARCHAR", "TEXT", "TINYTEXT", "MEDIUMTEXT", "LONGTEXT",
                                "ENUM", "SET", "TIME", "DATE", "DATETIME", "TIMESTAMP"}) {
    if (Contains(t, part)) return true;
  }
  return false;
}

bool IsPrintableString(std::string_view bytes) {
  for (unsigned char b : bytes) {
    // Bytes 0x00–0x1F other than tab, LF and CR fail the test, as do 0x7F–0xA0 and 0xAD.
    const bool printable = (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || b >= 0xAE ||
                           b == '\t' || b == '\n' || b == '\r';
    if (!printable) return false;
  }
  return true;
}

nlohmann::json ConvertDatabaseValue(const db::Value& value, std::string_view column_type) {
  using Kind = db::Value::Kind;
  switch (value.kind()) {
    case Kind::kNull:
      return nullptr;
    case Kind::kInt:
      return value.int_value();
    case Kind::kUint:
      return value.uint_value();
    case Kind::kFloat:
      return value.float_value();
    case Kind::kBool:
      return value.bool_value();
    case Kind::kText:
      return value.str();
    case Kind::kTime:
      return value.time_value().Rfc3339();
    case Kind::kBytes:
      break;
  }
  const std::string& bytes = value.str();
  const std::string t = common::ToUpper(column_type);
  // Order matters: BIT is tested as a prefix first, BINARY/VARBINARY only as exact names, and JSON
  // before the text-type and printable checks.
  if (common::StartsWith(t, "BIT")) return BigEndian(bytes);
  if (t == "BINARY" || t == "VARBINARY") return common::HexLower(bytes);
  if (Contains(t, "BLOB")) return "<BLOB: " + std::to_string(bytes.size()) + " bytes>";
  if (t == "JSON" || t == "JSONB") return bytes;
  if (Contains(t, "GEOMETRY") || Contains(t, "POINT")) {
    return "<GEOMETRY: " + std::to_string(bytes.size()) + " bytes>";
  }
  if (IsTextType(t) || IsPrintableString(bytes)) return bytes;
  return common::HexLower(bytes);
}

}  // namespace sqlexec
