// A JSON value as the preview requests carry it: numbers keep the literal text of the
// request, so 1.50, 1E5 and 30-digit integers reach the SQL unchanged.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace preview {

struct JsonValue;
struct JsonMember;
// Object members in ascending byte order of their keys, each key once.
using JsonMembers = std::vector<JsonMember>;

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kList, kObject };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // the literal text of a number, the contents of a string
  std::vector<JsonValue> list;
  JsonMembers members;

  static JsonValue Null();
  static JsonValue Bool(bool b);
  static JsonValue Number(std::string literal);
  static JsonValue String(std::string s);

  bool is_null() const { return kind == Kind::kNull; }
  // The member named key, or nullptr. REQUIRES: kind == kObject.
  const JsonValue* Find(std::string_view key) const;
};

// One object member, the key first. (A named pair: a std::pair of a type that is still being
// defined is refused by clang with libstdc++.)
struct JsonMember {
  JsonMember() = default;
  JsonMember(std::string key, JsonValue value);
  std::string first;
  JsonValue second;
};

inline JsonMember::JsonMember(std::string key, JsonValue value)
    : first(std::move(key)), second(std::move(value)) {}

inline JsonValue JsonValue::Null() { return JsonValue(); }
inline JsonValue JsonValue::Bool(bool b) {
  JsonValue v;
  v.kind = Kind::kBool;
  v.boolean = b;
  return v;
}
inline JsonValue JsonValue::Number(std::string literal) {
  JsonValue v;
  v.kind = Kind::kNumber;
  v.text = std::move(literal);
  return v;
}
inline JsonValue JsonValue::String(std::string s) {
  JsonValue v;
  v.kind = Kind::kString;
  v.text = std::move(s);
  return v;
}

// The value as compact JSON text: no white space, numbers as their literal text, object
// members in the order held (ascending keys), strings with '"', '\\' and control characters
// escaped and everything else, non-ASCII text included, as it is.
std::string CompactJson(const JsonValue& v);

// The name of a kind as the reader's messages use it ("number", "object", ...).
const char* KindName(JsonValue::Kind kind);

// Reads consecutive JSON values from one text. Duplicate object keys keep the last value.
// Nesting deeper than kMaxDepth is refused.
class JsonReader {
 public:
  static constexpr int kMaxDepth = 1000;

  explicit JsonReader(std::string_view input) : in_(input) {}
  // Reads the next value into *out. Returns false with an ok status at the end of the
  // input (only white space left), and a failure with the reader's message on bad input.
  common::Result<bool> Next(JsonValue* out);

 private:
  common::Status ReadValue(JsonValue* out, int depth);
  common::Status ReadString(std::string* out);
  common::Status ReadNumber(JsonValue* out);
  common::Status ReadLiteral(std::string_view word, JsonValue value, JsonValue* out);
  common::Status ReadHex4(unsigned* out);
  common::Status Unexpected(std::string_view context) const;
  void SkipSpace();
  bool AtEnd() const { return pos_ >= in_.size(); }

  std::string_view in_;
  size_t pos_ = 0;
};

}  // namespace preview
