// Reading the cells of a catalog row: each getter returns false once a cell failed to convert,
// and the first failure is kept (the driver's conversion message, such as
// "converting NULL to string is unsupported").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "db/handle.h"
#include "db/value.h"

namespace catalog {

class RowReader {
 public:
  explicit RowReader(const db::Row& row) : row_(row) {}

  std::string Text(size_t i) {
    auto v = db::ScanText(row_.at(i));
    if (!v.ok()) return Fail(v.status()), std::string();
    return std::move(*v);
  }
  // NULL gives the empty text.
  std::string NullableText(size_t i) {
    if (row_.at(i).is_null()) return std::string();
    return Text(i);
  }
  int64_t Int(size_t i) {
    auto v = db::ScanInt(row_.at(i));
    if (!v.ok()) return Fail(v.status()), 0;
    return *v;
  }
  bool Bool(size_t i) {
    auto v = db::ScanBool(row_.at(i));
    if (!v.ok()) return Fail(v.status()), false;
    return *v;
  }
  const db::Value& Raw(size_t i) const { return row_.at(i); }

  const common::Status& status() const { return status_; }

 private:
  void Fail(const common::Status& s) {
    if (status_.ok()) status_ = s;
  }
  const db::Row& row_;
  common::Status status_;
};

// Runs one catalog query and reads every row into a T with read(RowReader&, T*), which may fail
// with a status of its own. The complete list, or the first failure of the query or of a row.
template <typename T, typename Read>
common::Result<std::vector<T>> CollectRows(db::Handle& db, std::string_view sql,
                                           const db::Params& params, const db::CancelToken* cancel,
                                           Read read) {
  auto rows = db.Query(sql, params, cancel);
  if (!rows.ok()) return rows.status();
  std::vector<T> out;
  out.reserve(rows->rows.size());
  for (const db::Row& row : rows->rows) {
    RowReader r(row);
    T item;
    common::Status own = read(r, &item);
    if (!r.status().ok()) return r.status();
    if (!own.ok()) return own;
    out.push_back(std::move(item));
  }
  return out;
}

// The first column of every row as text.
inline common::Result<std::vector<std::string>> FirstColumnTexts(
    db::Handle& db, std::string_view sql, const db::Params& params = {},
    const db::CancelToken* cancel = nullptr) {
  return CollectRows<std::string>(db, sql, params, cancel, [](RowReader& r, std::string* out) {
    *out = r.Text(0);
    return common::Status::Ok();
  });
}

}  // namespace catalog
