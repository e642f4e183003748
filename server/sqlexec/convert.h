// A result cell as the JSON value /api/execute-sql answers for it.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "db/value.h"

namespace sqlexec {

// NULL → null; integers, floats, booleans and text as they are; a time as RFC 3339 text. A byte
// string by the column's type name (upper-cased here): BIT… as a big-endian signed 64-bit number,
// BINARY/VARBINARY as lower-case hex, …BLOB… as "<BLOB: n bytes>", JSON/JSONB as text,
// …GEOMETRY…/…POINT… as "<GEOMETRY: n bytes>", text types and printable bytes as text, anything
// else as hex.
nlohmann::json ConvertDatabaseValue(const db::Value& value, std::string_view column_type);

// T (upper case) names a text-like type: it contains CHAR, TEXT, ENUM, SET, TIME or DATE (the
// longer names listed with them are covered by these).
bool IsTextType(std::string_view upper_type);

// Every byte, read on its own as a code 0..255, is printable (0x20-0x7E, 0xA1-0xAC, 0xAE-0xFF)
// or a tab, LF or CR. True for an empty string.
bool IsPrintableString(std::string_view bytes);

}  // namespace sqlexec
