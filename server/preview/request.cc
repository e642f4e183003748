/*
 * Decodes the JSON body of a preview request into the records of records.h. DecodeEnvelope checks
 * the body size, requires exactly one JSON value and reads the top-level scope keys to build the
 * Generator. The DecodeRecord overloads fill one request type from a parsed value through
 * DecodeTop, which reads the scope and table before the type's own keys. All key access goes
 * through Fields, which builds a dotted path for messages and keeps only the first failure.
 */
#include "preview/request.h"

#include <algorithm>

#include "common/strings.h"

namespace preview {

using common::Status;
using Kind = JsonValue::Kind;

namespace {

// Prefixes failures of the body itself (size, JSON syntax, extra values) and scope type mismatches
// found by DecodeEnvelope.
constexpr std::string_view kBadRequest = "请求格式不正确: ";

// Example: a number under columns.name gives "cannot unmarshal number into field columns.name of
// type string".
Status Mismatch(const JsonValue& v, const std::string& path, std::string_view want) {
  return Status::Error("cannot unmarshal " + std::string(KindName(v.kind)) + " into field " + path +
                       " of type " + std::string(want));
}

// Reads the keys of one request object (or null, which reads as all keys absent). Each
// reader method records the first failure and then does nothing.
class Fields {
 public:
  // A null object leaves object_ null with an ok status, so every key then reads as absent; any
  // other non-object kind fails at once, named as the request at top level or by its path when
  // nested.
  Fields(JsonValue& object, std::string prefix) : prefix_(std::move(prefix)) {
    if (object.kind == Kind::kObject) {
      object_ = &object;
    } else if (object.kind != Kind::kNull) {
      status_ =
          Status::Error("cannot unmarshal " + std::string(KindName(object.kind)) + " into " +
                        (prefix_.empty() ? "the request" : "field " + prefix_) + " of type object");
    }
  }

  const Status& status() const { return status_; }

  void String(std::string_view key, std::string* out) {
    if (JsonValue* v = Get(key)) ReadString(*v, Path(key), out);
  }

  // A present non-null key engages the optional even for an empty string, so "" differs from
  // absent or null, which stay nullopt.
  void OptionalString(std::string_view key, std::optional<std::string>* out) {
    JsonValue* v = Get(key);
    if (!v) return;
    out->emplace();
    ReadString(*v, Path(key), &**out);
  }

  void Bool(std::string_view key, bool* out) {
    JsonValue* v = Get(key);
    if (!v) return;
    if (v->kind != Kind::kBool) return Fail(Mismatch(*v, Path(key), "bool"));
    *out = v->boolean;
  }

  void Values(std::string_view key, ValueMap* out) {
    if (JsonValue* v = Get(key)) ReadValues(*v, Path(key), out);
  }

  void ValuesList(std::string_view key, std::vector<ValueMap>* out) {
    List(key, out,
         [this](JsonValue& v, const std::string& path, ValueMap* m) { ReadValues(v, path, m); });
  }

  void Types(std::string_view key, ColumnTypes* out) {
    JsonValue* v = Get(key);
    if (!v) return;
    std::string path = Path(key);
    if (v->kind != Kind::kObject) return Fail(Mismatch(*v, path, "map[string]string"));
    // A null type becomes an empty-string entry rather than being skipped.
    for (auto& [name, type] : v->members) {
      std::string text;
      if (!type.is_null()) ReadString(type, path + "." + name, &text);
      if (!status_.ok()) return;
      out->emplace(name, std::move(text));
    }
  }

  void Strings(std::string_view key, std::vector<std::string>* out) {
    List(key, out, [this](JsonValue& v, const std::string& path, std::string* s) {
      if (!v.is_null()) ReadString(v, path, s);
    });
  }

  // Reads a list whose elements are read by read(element, path, out_element); null
  // elements are left at their empty value.
  template <typename T, typename ReadFn>
  void List(std::string_view key, std::vector<T>* out, ReadFn read) {
    // The vector is sized to the whole list before reading, so after a failure part-way the
    // remaining elements stay empty; every element shares the list's path, with no index.
    JsonValue* v = Get(key);
    if (!v) return;
    std::string path = Path(key);
    if (v->kind != Kind::kList) return Fail(Mismatch(*v, path, "array"));
    out->resize(v->list.size());
    for (size_t i = 0; i < v->list.size() && status_.ok(); ++i) {
      read(v->list[i], path, &(*out)[i]);
    }
  }

  // Reads a nested record with decode(fields, out).
  template <typename T, typename DecodeFn>
  void Record(JsonValue& v, const std::string& path, T* out, DecodeFn decode) {
    // Fail copies the nested failure into this object, so the outer readers stop too; decode runs
    // only when the nested value is an object or null.
    if (!status_.ok()) return;
    Fields nested(v, path);
    if (nested.status_.ok()) decode(nested, out);
    Fail(nested.status_);
  }

  JsonValue* Get(std::string_view key) {
    if (!status_.ok() || !object_) return nullptr;
    // Binary search relies on members held in ascending key order with each key once; a null
    // member counts as absent, as does every key once a failure is recorded.
    auto it = std::lower_bound(object_->members.begin(), object_->members.end(), key,
                               [](const auto& m, std::string_view k) { return m.first < k; });
    if (it == object_->members.end() || it->first != key || it->second.is_null()) return nullptr;
    return &it->second;
  }
  std::string Path(std::string_view key) const {
    // Example: prefix "changes.column" and key "name" give "changes.column.name".
    return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
  }

 private:
  void Fail(const Status& s) {
    // Only the first failure is kept, and an ok status is ignored, which lets Record call this
    // unconditionally.
    if (status_.ok() && !s.ok()) status_ = s;
  }
  void ReadString(JsonValue& v, const std::string& path, std::string* out) {
    if (v.kind != Kind::kString) return Fail(Mismatch(v, path, "string"));
    *out = v.text;  // copied: the envelope and the record both read the scope keys
  }
  void ReadValues(JsonValue& v, const std::string& path, ValueMap* out) {
    if (v.is_null()) return;
    if (v.kind != Kind::kObject) return Fail(Mismatch(v, path, "map[string]interface {}"));
    *out = std::move(v.members);
  }

  JsonValue* object_ = nullptr;
  std::string prefix_;
  Status status_;
};

void DecodeScope(Fields& f, Scope* out) {
  f.String("dbType", &out->db_type);
  f.String("database", &out->database);
  f.String("schema", &out->schema);
}

void DecodeColumn(Fields& f, ColumnDefinition* out) {
  f.String("name", &out->name);
  f.String("type", &out->type);
  f.String("length", &out->length);
  f.Bool("primaryKey", &out->primary_key);
  f.Bool("unique", &out->unique);
  f.Bool("notNull", &out->not_null);
  f.Bool("autoIncrement", &out->auto_increment);
  f.OptionalString("defaultValue", &out->default_value);
  f.String("comment", &out->comment);
}

void DecodeChange(Fields& f, ColumnChange* out) {
  f.String("action", &out->action);
  f.String("originalName", &out->original_name);
  if (JsonValue* v = f.Get("original")) {
    // Engaged before decoding, so an original given as an empty object still marks the column as
    // known.
    out->original.emplace();
    f.Record(*v, f.Path("original"), &*out->original, DecodeColumn);
  }
  if (JsonValue* v = f.Get("column")) f.Record(*v, f.Path("column"), &out->column, DecodeColumn);
}

void DecodeIndex(Fields& f, IndexDefinition* out) {
  f.String("name", &out->name);
  f.Strings("columns", &out->columns);
  f.Bool("unique", &out->unique);
}

void DecodeForeignKey(Fields& f, ForeignKeyDefinition* out) {
  f.String("name", &out->name);
  f.Strings("columns", &out->columns);
  f.String("referenceSchema", &out->reference_schema);
  f.String("referenceTable", &out->reference_table);
  f.Strings("referenceColumns", &out->reference_columns);
  f.String("onDelete", &out->on_delete);
  f.String("onUpdate", &out->on_update);
}

// A list of nested records decoded by decode.
template <typename T>
void RecordList(Fields& f, std::string_view key, std::vector<T>* out, void (*decode)(Fields&, T*)) {
  f.List(key, out, [&f, decode](JsonValue& v, const std::string& path, T* element) {
    f.Record(v, path, element, decode);
  });
}

// Runs decode over the top-level object.
template <typename R, typename DecodeFn>
Status DecodeTop(JsonValue& value, R* out, DecodeFn decode) {
  // A top-level non-object returns here without the bad-request prefix that DecodeEnvelope adds.
  Fields f(value, "");
  if (!f.status().ok()) return f.status();
  DecodeScope(f, &out->scope);
  f.String("table", &out->table);
  decode(f, out);
  return f.status();
}

}  // namespace

Status DecodeEnvelope(std::string_view body, JsonValue* value, Generator* g) {
  if (body.size() > kMaxPreviewBody) {
    return Status::Error(std::string(kBadRequest) + "http: request body too large");
  }
  JsonReader reader(body);
  auto first = reader.Next(value);
  if (!first.ok()) return first.status().Prefix(kBadRequest);
  // An empty or all-blank body gives EOF.
  if (!*first) return Status::Error(std::string(kBadRequest) + "EOF");
  JsonValue extra;
  auto second = reader.Next(&extra);
  if (!second.ok()) return second.status().Prefix(kBadRequest);
  // Trailing white space is allowed; any second value is refused.
  if (*second) return Status::Error(std::string(kBadRequest) + "请求只能包含一个 JSON 对象");

  Scope scope;
  Fields f(*value, "");
  // Only the scope keys are read here; a null body reads as an empty scope and so fails the dbType
  // check below.
  if (f.status().ok()) DecodeScope(f, &scope);
  if (!f.status().ok()) return f.status().Prefix(kBadRequest);
  // A missing, null or blank dbType stops before NewGenerator; *g is assigned only once a
  // generator has been made.
  if (common::TrimSpace(scope.db_type).empty()) return Status::Error("dbType 参数不能为空");
  auto made = NewGenerator(scope.db_type);
  if (!made.ok()) return made.status();
  *g = std::move(*made);
  return Status::Ok();
}

Status DecodeRecord(JsonValue& value, RowInsertRequest* out) {
  return DecodeTop(value, out, [](Fields& f, RowInsertRequest* r) {
    f.Values("values", &r->values);
    f.Types("columnTypes", &r->column_types);
  });
}

Status DecodeRecord(JsonValue& value, RowUpdateRequest* out) {
  return DecodeTop(value, out, [](Fields& f, RowUpdateRequest* r) {
    f.Values("values", &r->values);
    f.Values("where", &r->where);
    f.Types("columnTypes", &r->column_types);
  });
}

Status DecodeRecord(JsonValue& value, RowDeleteRequest* out) {
  return DecodeTop(value, out, [](Fields& f, RowDeleteRequest* r) {
    // Each element is one row's conditions; a null element stays an empty map.
    f.ValuesList("where", &r->where);
    f.Types("columnTypes", &r->column_types);
  });
}

Status DecodeRecord(JsonValue& value, ObjectSqlRequest* out) {
  return DecodeTop(value, out,
                   [](Fields& f, ObjectSqlRequest* r) { f.String("action", &r->action); });
}

Status DecodeRecord(JsonValue& value, IndexChangesRequest* out) {
  return DecodeTop(value, out, [](Fields& f, IndexChangesRequest* r) {
    // The definitions are decoded without checks; names, columns and uniqueness are checked by
    // IndexDefinitionsByName in keys.cc.
    RecordList(f, "original", &r->original, DecodeIndex);
    RecordList(f, "current", &r->current, DecodeIndex);
  });
}

Status DecodeRecord(JsonValue& value, ForeignKeyChangesRequest* out) {
  return DecodeTop(value, out, [](Fields& f, ForeignKeyChangesRequest* r) {
    RecordList(f, "original", &r->original, DecodeForeignKey);
    RecordList(f, "current", &r->current, DecodeForeignKey);
  });
}

Status DecodeRecord(JsonValue& value, CreateTableRequest* out) {
  return DecodeTop(value, out, [](Fields& f, CreateTableRequest* r) {
    RecordList(f, "columns", &r->columns, DecodeColumn);
    f.String("comment", &r->comment);
    f.String("charset", &r->charset);
    f.String("collation", &r->collation);
  });
}

Status DecodeRecord(JsonValue& value, AlterTableRequest* out) {
  return DecodeTop(value, out, [](Fields& f, AlterTableRequest* r) {
    // Each change decodes original and column as nested records, so errors carry paths such as
    // changes.column.type.
    RecordList(f, "changes", &r->changes, DecodeChange);
  });
}

Status DecodeRecord(JsonValue& value, TableInfoRequest* out) {
  return DecodeTop(value, out, [](Fields& f, TableInfoRequest* r) {
    f.String("newName", &r->new_name);
    f.String("originalComment", &r->original_comment);
    f.String("comment", &r->comment);
  });
}

}  // namespace preview
