// Rendering of request values as SQL literals for a column type.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"
#include "preview/dialect.h"
#include "preview/json_value.h"

namespace preview {

// The plain text form of a value: a string as is, a number as its literal text, true/false,
// null as "<nil>", a list as "[a b]", an object as "map[k1:v1 k2:v2]" in key order.
std::string PlainText(const JsonValue& v);

// The base type name: trimmed, upper-cased, cut at the first "(", first word ("" if none).
std::string NormalizedTypeName(std::string_view column_type);

// Renders v as an SQL literal for a column of type column_type (may be empty: unknown).
// Fails with "无效的数值: …", "无效的位串: …" or "无效的布尔值: …".
common::Result<std::string> RenderValue(const Generator& g, const JsonValue& v,
                                        std::string_view column_type);

// The digits of a bit-string literal: "1"/"0" for a boolean, else a text of 0s and 1s.
common::Result<std::string> BitLiteral(const JsonValue& v);

// Accepts a boolean, the numbers 1 and 0, and the strings 1, 0, true and false (trimmed,
// any case).
common::Result<bool> BooleanValue(const JsonValue& v);

}  // namespace preview
