/*
 * Names the three client libraries by platform file name and opens them on demand. Load tries the
 * '|'-separated names once, guarded by the once flag, and keeps either the handle or the collected
 * error messages. Symbol calls Load and looks a function up in the opened handle, printing a
 * message and aborting when either step fails.
 */
#include "platform/shared_library.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform {

#ifdef _WIN32
SharedLibrary mariadb_client_library("libmariadb.dll", "MariaDB Connector/C");
SharedLibrary postgresql_client_library("libpq.dll", "libpq");
SharedLibrary ssh_client_library("ssh.dll|libssh.dll", "libssh");
#else
SharedLibrary mariadb_client_library("libmariadb.so.3", "MariaDB Connector/C");
SharedLibrary postgresql_client_library("libpq.so.5", "libpq");
SharedLibrary ssh_client_library("libssh.so.4", "libssh");
#endif

namespace {

void* OpenFile(const std::string& file, std::string& error) {
#ifdef _WIN32
  HMODULE h = LoadLibraryA(file.c_str());
  if (!h) error = file + ": error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(h);
#else
  // RTLD_NOW resolves every undefined symbol before dlopen returns, so a library with missing
  // dependencies fails here instead of at a later call.
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* e = dlerror();
    error = e ? e : file + ": cannot be opened";
  }
  return h;
#endif
}

void* FindSymbol(void* handle, const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}

}  // namespace

common::Status SharedLibrary::Load() {
  std::call_once(once_, [this] {
    std::string_view rest = files_;
    // Stops at the first name that opens; the messages of names that failed are joined with "; ".
    while (!handle_ && !rest.empty()) {
      size_t bar = rest.find('|');
      std::string file(rest.substr(0, bar));
      rest = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
      std::string error;
      handle_ = OpenFile(file, error);
      if (!handle_) error_ += (error_.empty() ? "" : "; ") + error;
    }
    // A later success drops the messages of the names tried before it.
    if (handle_) error_.clear();
  });
  if (handle_) return common::Status::Ok();
  return common::Status::Error(std::string("the ") + what_ +
                               " client library is not available: " + error_);
}

void* SharedLibrary::Symbol(const char* name) {
  common::Status s = Load();
  void* fn = s.ok() ? FindSymbol(handle_, name) : nullptr;
  if (!fn) {
    std::fprintf(stderr, "%s\n",
                 (s.ok() ? std::string(what_) + " has no function " + name : s.message()).c_str());
    std::abort();
  }
  return fn;
}

}  // namespace platform
