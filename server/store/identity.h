// The installation's identity, kept in core.tl in the data directory.
#pragma once

#include <string>

#include "common/status.h"

namespace store {

inline constexpr char kCoreFileName[] = "core.tl";

struct Core {
  std::string uuid;           // random, version-4 form, lower-case hex 8-4-4-4-12
  std::string version;        // the program version that first created the file
  std::string download_time;  // RFC 3339 local time of creation
  std::string name;           // always written empty
};

// Fails with "core.tl文件不存在" when the file is missing, else with the read or parse error.
// Unknown keys are ignored; missing keys leave their field empty.
common::Result<Core> ReadCoreFromFile(const std::string& path);
// Writes the record (keys in order, two-blank indent, no final newline, mode 0644).
common::Status WriteCoreToFile(const std::string& path, const Core& core);
// A fresh identity for version, written to core.tl in the data directory.
common::Result<Core> GenerateNewCore(const std::string& version);
// The identity as request handlers read it: core.tl at DataFilePath.
common::Result<Core> ReadIdentity();
// A version-4 UUID text from 16 random bytes.
std::string FormatUuidV4(std::string bytes);

}  // namespace store
