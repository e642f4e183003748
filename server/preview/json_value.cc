/*
 * Reads JSON text into JsonValue trees and writes them back compactly. JsonReader walks its input
 * with one position, pos_, and ReadValue dispatches on the first character to the object, array,
 * string, literal and number readers; each leaves pos_ just past what it consumed. Objects keep
 * their members sorted by key with duplicates collapsed, which Find's binary search depends on.
 * Numbers keep their source text, so CompactJson writes them back unchanged.
 */
#include "preview/json_value.h"

#include <algorithm>

namespace preview {

using common::Status;

// Needs members sorted by key with no repeats, as ReadValue leaves them; a hand-built object in
// another order can miss keys that are present.
const JsonValue* JsonValue::Find(std::string_view key) const {
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const auto& m, std::string_view k) { return m.first < k; });
  if (it == members.end() || it->first != key) return nullptr;
  return &it->second;
}

namespace {

void AppendJsonString(std::string_view s, std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->push_back('"');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(ch);
    } else if (c < 0x20) {
      out->append("\\u00");
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    } else {
      out->push_back(ch);
    }
  }
  out->push_back('"');
}

void AppendCompactJson(const JsonValue& v, std::string* out) {
  switch (v.kind) {
    case JsonValue::Kind::kNull:
      out->append("null");
      break;
    case JsonValue::Kind::kBool:
      out->append(v.boolean ? "true" : "false");
      break;
    case JsonValue::Kind::kNumber:
      // Numbers are written as their stored text, so 1.50 stays 1.50.
      out->append(v.text);
      break;
    case JsonValue::Kind::kString:
      AppendJsonString(v.text, out);
      break;
    case JsonValue::Kind::kList:
      out->push_back('[');
      for (size_t i = 0; i < v.list.size(); ++i) {
        if (i) out->push_back(',');
        AppendCompactJson(v.list[i], out);
      }
      out->push_back(']');
      break;
    case JsonValue::Kind::kObject:
      out->push_back('{');
      // Members come out in stored order, which after reading is key order rather than input
      // order.
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i) out->push_back(',');
        AppendJsonString(v.members[i].first, out);
        out->push_back(':');
        AppendCompactJson(v.members[i].second, out);
      }
      out->push_back('}');
      break;
  }
}

}  // namespace

std::string CompactJson(const JsonValue& v) {
  std::string out;
  AppendCompactJson(v, &out);
  return out;
}

const char* KindName(JsonValue::Kind kind) {
  switch (kind) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return "bool";
    case JsonValue::Kind::kNumber:
      return "number";
    case JsonValue::Kind::kString:
      return "string";
    case JsonValue::Kind::kList:
      return "array";
    case JsonValue::Kind::kObject:
      return "object";
  }
  return "value";
}

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\'':
      return "'\\''";
    default:
      break;
  }
  // Printable ASCII is shown as itself in single quotes; anything else becomes a hex escape, so
  // byte 0x01 gives '\x01'.
  if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  static const char kHex[] = "0123456789abcdef";
  return std::string("'\\x") + kHex[c >> 4] + kHex[c & 15] + "'";
}

Status Invalid(unsigned char c, std::string_view context) {
  return Status::Error("invalid character " + QuoteChar(c) + " " + std::string(context));
}

// Encodes a code point as UTF-8 in one to four bytes chosen by its range; U+FFFD becomes EF BF BD.
void AppendUtf8(std::string* out, unsigned cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

constexpr unsigned kReplacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence at s[0], or 0 when it is not one.
size_t Utf8SequenceLength(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and bytes from 0xF5 up would encode
  // past U+10FFFF. Both return 0, as do stray continuation bytes 0x80 to 0xBF.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // Narrowing the second byte's range rejects overlong forms after E0 and F0, and code points
    // above U+10FFFF after F4.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no UTF-16 surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut short by the end of input is invalid; s must hold at least one byte, which
  // ReadString ensures.
  if (s.size() < n) return 0;
  // For E2 82 AC the second byte lies in 80..BF and the third is a continuation, giving 3. E0 80
  // 80 gives 0 because 0x80 is below the A0 floor.
  if (b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

void JsonReader::SkipSpace() {
  while (pos_ < in_.size() && IsJsonSpace(in_[pos_])) ++pos_;
}

// Reports the byte at pos_, so readers leave pos_ on the offending character before calling this.
Status JsonReader::Unexpected(std::string_view context) const {
  if (AtEnd()) return Status::Error("unexpected EOF");
  return Invalid(static_cast<unsigned char>(in_[pos_]), context);
}

// Returns false when only white space is left, and true after one value with pos_ just behind it.
// Repeated calls read consecutive values, so "1 2" yields two.
common::Result<bool> JsonReader::Next(JsonValue* out) {
  SkipSpace();
  if (AtEnd()) return false;
  Status s = ReadValue(out, 0);
  if (!s.ok()) return s;
  return true;
}

Status JsonReader::ReadValue(JsonValue* out, int depth) {
  SkipSpace();
  if (AtEnd()) return Status::Error("unexpected EOF");
  char c = in_[pos_];
  switch (c) {
    case '{': {
      // The container being opened counts toward the limit: a top-level container is depth 1, so
      // at most kMaxDepth containers may be open at once. Scalars are not counted.
      if (depth + 1 > kMaxDepth) return Status::Error("exceeded max depth");
      ++pos_;
      *out = JsonValue();
      out->kind = JsonValue::Kind::kObject;
      SkipSpace();
      if (!AtEnd() && in_[pos_] == '}') {
        ++pos_;
        return Status::Ok();
      }
      for (;;) {
        SkipSpace();
        // A trailing comma, as in {"a":1,}, fails here because the loop expects a key after every
        // comma.
        if (AtEnd() || in_[pos_] != '"') {
          return Unexpected("looking for beginning of object key string");
        }
        std::string key;
        Status s = ReadString(&key);
        if (!s.ok()) return s;
        SkipSpace();
        if (AtEnd() || in_[pos_] != ':') return Unexpected("after object key");
        ++pos_;
        JsonValue member;
        s = ReadValue(&member, depth + 1);
        if (!s.ok()) return s;
        out->members.push_back({std::move(key), std::move(member)});
        SkipSpace();
        if (AtEnd()) return Status::Error("unexpected EOF");
        if (in_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (in_[pos_] == '}') {
          ++pos_;
          break;
        }
        return Unexpected("after object key:value pair");
      }
      // Sort by key; of repeated keys the last one written wins.
      auto& m = out->members;
      std::stable_sort(m.begin(), m.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      // stable_sort keeps input order among equal keys, so the last of each run is the last one
      // written. For {"b":1,"a":2,"b":3} the sorted list is a:2, b:1, b:3. b:1 is skipped because
      // the next key matches, and b:3 moves into slot 1, leaving two members.
      size_t kept = 0;
      for (size_t i = 0; i < m.size(); ++i) {
        if (i + 1 < m.size() && m[i + 1].first == m[i].first) continue;
        if (kept != i) m[kept] = std::move(m[i]);
        ++kept;
      }
      m.resize(kept);
      return Status::Ok();
    }
    case '[': {
      if (depth + 1 > kMaxDepth) return Status::Error("exceeded max depth");
      ++pos_;
      *out = JsonValue();
      out->kind = JsonValue::Kind::kList;
      SkipSpace();
      if (!AtEnd() && in_[pos_] == ']') {
        ++pos_;
        return Status::Ok();
      }
      for (;;) {
        JsonValue element;
        Status s = ReadValue(&element, depth + 1);
        if (!s.ok()) return s;
        out->list.push_back(std::move(element));
        SkipSpace();
        if (AtEnd()) return Status::Error("unexpected EOF");
        if (in_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (in_[pos_] == ']') {
          ++pos_;
          return Status::Ok();
        }
        return Unexpected("after array element");
      }
    }
    case '"': {
      *out = JsonValue();
      out->kind = JsonValue::Kind::kString;
      return ReadString(&out->text);
    }
    case 't':
      return ReadLiteral("true", JsonValue::Bool(true), out);
    case 'f':
      return ReadLiteral("false", JsonValue::Bool(false), out);
    case 'n':
      return ReadLiteral("null", JsonValue::Null(), out);
    default:
      if (c == '-' || IsDigit(c)) return ReadNumber(out);
      return Unexpected("looking for beginning of value");
  }
}

// Matches word byte by byte: "trux" fails at x with "(expecting 'e')", and "tru" at the end of
// input fails with EOF. Bytes after the word are left to the caller.
Status JsonReader::ReadLiteral(std::string_view word, JsonValue value, JsonValue* out) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (AtEnd()) return Status::Error("unexpected EOF");
    if (in_[pos_] != word[i]) {
      return Unexpected("in literal " + std::string(word) + " (expecting '" + word[i] + "')");
    }
    ++pos_;
  }
  *out = std::move(value);
  return Status::Ok();
}

Status JsonReader::ReadNumber(JsonValue* out) {
  // Called with pos_ on '-' or a digit. Accepts an optional minus, then a lone 0 or a run of
  // digits, then an optional fraction and an optional signed exponent, each needing at least one
  // digit. So -0.5e+3 is read whole, while "1." and "1e" fail.
  size_t start = pos_;
  if (in_[pos_] == '-') ++pos_;
  if (AtEnd()) return Status::Error("unexpected EOF");
  if (in_[pos_] == '0') {
    ++pos_;
  } else if (IsDigit(in_[pos_])) {
    while (!AtEnd() && IsDigit(in_[pos_])) ++pos_;
  } else {
    return Unexpected("in numeric literal");
  }
  if (!AtEnd() && in_[pos_] == '.') {
    ++pos_;
    if (AtEnd()) return Status::Error("unexpected EOF");
    if (!IsDigit(in_[pos_])) return Unexpected("after decimal point in numeric literal");
    while (!AtEnd() && IsDigit(in_[pos_])) ++pos_;
  }
  if (!AtEnd() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (!AtEnd() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (AtEnd()) return Status::Error("unexpected EOF");
    if (!IsDigit(in_[pos_])) return Unexpected("in exponent of numeric literal");
    while (!AtEnd() && IsDigit(in_[pos_])) ++pos_;
  }
  *out = JsonValue::Number(std::string(in_.substr(start, pos_ - start)));
  return Status::Ok();
}

Status JsonReader::ReadHex4(unsigned* out) {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    if (AtEnd()) return Status::Error("unexpected EOF");
    char c = in_[pos_];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return Unexpected("in \\u hexadecimal character escape");
    }
    // Digits accumulate most significant first, so "00e9" gives 0xE9. pos_ advances per digit, so
    // a failure points at the bad character.
    v = v * 16 + d;
    ++pos_;
  }
  *out = v;
  return Status::Ok();
}

// Invalid UTF-8 bytes and unpaired surrogate escapes become U+FFFD, one per byte or escape.
Status JsonReader::ReadString(std::string* out) {
  ++pos_;  // opening quote
  out->clear();
  for (;;) {
    // Copies runs of plain ASCII in one append; the scan stops only at a quote, backslash, control
    // byte or non-ASCII byte.
    size_t run = pos_;
    while (run < in_.size()) {
      unsigned char c = static_cast<unsigned char>(in_[run]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++run;
    }
    out->append(in_.substr(pos_, run - pos_));
    pos_ = run;
    if (AtEnd()) return Status::Error("unexpected EOF");
    unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      ++pos_;
      return Status::Ok();
    }
    if (c < 0x20) return Invalid(c, "in string literal");
    if (c >= 0x80) {
      // Well-formed sequences are copied as they are; each byte that starts none becomes U+FFFD,
      // so FF FE gives two replacement characters.
      size_t n = Utf8SequenceLength(in_.substr(pos_));
      if (n == 0) {
        AppendUtf8(out, kReplacement);
        ++pos_;
      } else {
        out->append(in_.substr(pos_, n));
        pos_ += n;
      }
      continue;
    }
    // Backslash escape.
    ++pos_;
    if (AtEnd()) return Status::Error("unexpected EOF");
    char e = in_[pos_++];
    switch (e) {
      case '"':
        out->push_back('"');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case '/':
        out->push_back('/');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'u': {
        unsigned cp;
        Status s = ReadHex4(&cp);
        if (!s.ok()) return s;
        if (cp >= 0xD800 && cp <= 0xDFFF) {
          unsigned low = 0;
          bool paired = false;
          if (cp <= 0xDBFF && in_.substr(pos_, 2) == "\\u") {
            size_t saved = pos_;
            pos_ += 2;
            if (ReadHex4(&low).ok() && low >= 0xDC00 && low <= 0xDFFF) {
              paired = true;
            } else {
              pos_ = saved;  // the next escape is read on its own
            }
          }
          cp = paired ? 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00) : kReplacement;
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        // Steps back so the error names the escape letter: \x gives invalid character 'x'.
        --pos_;
        return Unexpected("in string escape code");
    }
  }
}

}  // namespace preview
