// Ownership of C library handles: std::unique_ptr<T, common::Free<fn>> calls fn on the handle
// when the owner goes, and never on a null one.
//
//   using StmtPtr = std::unique_ptr<sqlite3_stmt, common::Free<sqlite3_finalize>>;
#pragma once

namespace common {

template <auto Fn>
struct Free {
  template <class T>
  void operator()(T* p) const {
    if (p) Fn(p);
  }
};

}  // namespace common
