// Client libraries loaded at their first use. Serving the UI needs none of the database and SSH
// client libraries, and mapping them (with the Kerberos, LDAP and TLS libraries they pull in) is
// most of what start-up costs; so the program is not linked against them, and each is opened
// when the first connection of its kind is made.
//
//   TL_LAZY_CALL(platform::postgresql_client_library, PQexec)
//
// placed in the namespace of the calling code declares an object `PQexec` there that hides the
// library's own declaration: a call PQexec(conn, sql) finds the function in the loaded library
// the first time and calls it directly after that. Code that owns a handle of the library checks
// `Load()` first, so that a missing library is a clear failure and not a crash.
#pragma once

#include <mutex>
#include <string>

#include "common/status.h"

namespace platform {

class SharedLibrary {
 public:
  // `files` is a list of file names separated by '|', tried in order; `what` names the library
  // in messages.
  constexpr SharedLibrary(const char* files, const char* what) : files_(files), what_(what) {}
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens the library once; later calls answer the first outcome.
  common::Status Load();
  // The address of a function of the loaded library. Loads it first if needed; a library that
  // cannot be loaded or a function it lacks ends the program with a message, since the caller
  // checked Load() and the function is one the program was built against.
  void* Symbol(const char* name);

 private:
  const char* files_;
  const char* what_;
  std::once_flag once_;
  void* handle_ = nullptr;
  std::string error_;
};

// The three client libraries, by the file names their current major versions install.
extern SharedLibrary mariadb_client_library;
extern SharedLibrary postgresql_client_library;
extern SharedLibrary ssh_client_library;

namespace lazy {

template <SharedLibrary& Lib, const char* Name, class Sig>
struct Call;

template <SharedLibrary& Lib, const char* Name, class R, class... A>
struct Call<Lib, Name, R(A...)> {
  R operator()(A... args) const {
    static auto* const kFn = reinterpret_cast<R (*)(A...)>(Lib.Symbol(Name));
    return kFn(args...);
  }
};

}  // namespace lazy
}  // namespace platform

// Declares `name` in the enclosing namespace as a call of the function `name` of `lib`.
#define TL_LAZY_CALL(lib, name)                          \
  inline constexpr char tl_lazy_symbol_##name[] = #name; \
  inline constexpr ::platform::lazy::Call<lib, tl_lazy_symbol_##name, decltype(::name)> name{};
