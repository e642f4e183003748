// Failures are values: a Status carries an optional message, a Result<T> a value or a failure.
// Callers wrap an inner failure with their own prefix ("SSH隧道建立失败: <inner>").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace common {

class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(std::string msg) {
    Status s;
    s.msg_ = std::move(msg);
    return s;
  }
  bool ok() const { return !msg_.has_value(); }
  // REQUIRES: !ok()
  const std::string& message() const { return *msg_; }
  // Returns "prefix: inner".
  Status Wrap(std::string_view prefix) const { return Error(std::string(prefix) + ": " + *msg_); }
  // Returns "prefix" followed directly by the inner text (for prefixes that carry their own ": ").
  Status Prefix(std::string_view prefix) const { return Error(std::string(prefix) + *msg_); }

 private:
  std::optional<std::string> msg_;
};

template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}         // NOLINT: implicit by design
  Result(Status status) : v_(std::move(status)) {}  // NOLINT: REQUIRES !status.ok()
  bool ok() const { return std::holds_alternative<T>(v_); }
  const Status& status() const {
    static const Status kOk;
    return ok() ? kOk : std::get<Status>(v_);
  }
  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Status> v_;
};

}  // namespace common
