/*
 * Reads and writes the installation's identity record as a small JSON object, and creates a fresh
 * one from random bytes. GenerateNewCore ensures the data directory exists, turns 16 random bytes
 * into a version-4 UUID, stamps the creation time, and writes the file through WriteCoreToFile.
 * ReadIdentity resolves the path in the data directory and hands it to ReadCoreFromFile.
 */
#include "store/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/crypto.h"
#include "common/time_fmt.h"
#include "store/data_dir.h"

namespace store {

common::Result<Core> ReadCoreFromFile(const std::string& path) {
  std::error_code ec;
  // The overload that takes an error_code returns false when the check itself fails, so an
  // unreadable directory also reports the file as missing.
  if (!std::filesystem::exists(path, ec)) return common::Status::Error("core.tl文件不存在");
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Status::Error("open " + path + ": " + std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  nlohmann::json j;
  try {
    // Malformed text throws, and the parser's own message becomes the error.
    j = nlohmann::json::parse(ss.str());
  } catch (const nlohmann::json::exception& e) {
    return common::Status::Error(e.what());
  }
  if (!j.is_object()) return common::Status::Error("core.tl is not a JSON object");
  Core core;
  // An absent or null key leaves the field empty, but any other non-string value fails the whole
  // read. For example, {"uuid": 5} gives "core.tl: uuid is not a string".
  auto field = [&](const char* key, std::string* out) -> common::Status {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return common::Status::Ok();
    if (!it->is_string()) {
      return common::Status::Error(std::string("core.tl: ") + key + " is not a string");
    }
    *out = it->get<std::string>();
    return common::Status::Ok();
  };
  // The keys are checked in this order and the first failure is returned, so keys after it are not
  // examined.
  for (auto [key, out] :
       {std::pair{"uuid", &core.uuid}, std::pair{"version", &core.version},
        std::pair{"download_time", &core.download_time}, std::pair{"name", &core.name}}) {
    common::Status s = field(key, out);
    if (!s.ok()) return s;
  }
  return core;
}

common::Status WriteCoreToFile(const std::string& path, const Core& core) {
  // ordered_json keeps insertion order, so the keys are written uuid, version, download_time, name
  // rather than sorted.
  nlohmann::ordered_json j;
  j["uuid"] = core.uuid;
  j["version"] = core.version;
  j["download_time"] = core.download_time;
  j["name"] = core.name;
  std::string text = j.dump(2);
  // O_TRUNC replaces any earlier contents. Mode 0644 applies only when the file is created, and
  // the umask still filters it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return common::Status::Error("open " + path + ": " + std::strerror(errno));
  size_t done = 0;
  // write may accept fewer bytes than asked, so the loop advances by n until the whole text is
  // out.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // errno is saved before close, which may overwrite it.
      int err = errno;
      ::close(fd);
      return common::Status::Error("write " + path + ": " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  // A failed close is reported too, because a deferred write error can first surface there.
  if (::close(fd) != 0) return common::Status::Error("close " + path + ": " + std::strerror(errno));
  return common::Status::Ok();
}

// Needs at least 16 bytes. Byte 6 gets version nibble 4 and byte 8 gets variant bits 10. For
// example, 0xA7 becomes (0xA7&0x0F)|0x40 = 0x47, and 0xFF becomes 0xBF. The 32 hex digits are then
// cut 8-4-4-4-12.
std::string FormatUuidV4(std::string b) {
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  std::string hex = common::HexLower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

common::Result<Core> GenerateNewCore(const std::string& version) {
  // The directory must exist before the open in WriteCoreToFile can create the file.
  auto dir = EnsureDataDir();
  if (!dir.ok()) return dir.status();
  auto bytes = common::RandomBytes(16);
  if (!bytes.ok()) return bytes.status();
  Core core;
  core.uuid = FormatUuidV4(std::move(*bytes));
  core.version = version;
  core.download_time = common::NowRfc3339();
  auto path = DataFilePath(kCoreFileName);
  if (!path.ok()) return path.status();
  common::Status s = WriteCoreToFile(*path, core);
  if (!s.ok()) return s;
  return core;
}

common::Result<Core> ReadIdentity() {
  auto path = DataFilePath(kCoreFileName);
  if (!path.ok()) return path.status();
  return ReadCoreFromFile(*path);
}

}  // namespace store
