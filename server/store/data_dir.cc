/*
 * Works out the data directory from the APPDATA variable, falling back to a path under the home
 * directory. Each function recomputes the path from the environment on every call, and only
 * EnsureDataDir touches the disk.
 */
#include "store/data_dir.h"

#include <filesystem>
#include <system_error>

#include "platform/platform.h"

namespace store {

common::Result<std::string> DataDir() {
  std::string base = platform::GetEnv("APPDATA");
  const std::string sep = platform::PathSeparator();
  if (base.empty()) {
    auto home = platform::HomeDir();
    if (!home.ok()) return home.status();
    base = *home + sep + "AppData" + sep + "Roaming";
  }
  return base + sep + kDataDirName;
}

common::Result<std::string> EnsureDataDir() {
  auto dir = DataDir();
  if (!dir.ok()) return dir;
  std::error_code ec;
  namespace fs = std::filesystem;
  fs::path p(*dir);
  // Create parent by parent so that each new folder gets owner-only permissions.
  fs::path built;
  // Walks the path one component at a time so missing parents are created too; a component that
  // exists but is not a directory stops the walk with an error.
  for (const auto& part : p) {
    built /= part;
    if (fs::exists(built, ec)) {
      if (!fs::is_directory(built, ec)) {
        return common::Status::Error("mkdir " + built.string() + ": not a directory");
      }
      continue;
    }
    if (!fs::create_directory(built, ec) && ec) {
      return common::Status::Error("mkdir " + built.string() + ": " + ec.message());
    }
    // The permission change reports into ec, and its outcome never fails the call.
    fs::permissions(built, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  return dir;
}

common::Result<std::string> DataFilePath(const std::string& name) {
  auto dir = DataDir();
  if (!dir.ok()) return dir;
  return *dir + platform::PathSeparator() + name;
}

}  // namespace store
