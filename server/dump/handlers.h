// The export and import endpoints.
#pragma once

#include <cstdint>
#include <string>

#include "http/reply.h"

namespace dump {

// The largest upload /api/import accepts: 4 GiB. A request whose Content-Length is larger is
// refused before its body is read, and one that grows past it while being read is refused then.
inline constexpr uint64_t kMaxImportUploadBytes = uint64_t{4} << 30;

// POST /api/export: runs a dump writer and sends the dump as a file download.
void HandleExportDatabase(const http::Request& req, http::Response& res);

// POST /api/import: a multipart form (dsn, dbType, database, schema, file). The file is written
// to "db_import" in the temporary directory as it arrives and removed when the import ends.
void HandleImportDatabase(const http::Request& req, http::Response& res,
                          const http::ContentReader& reader);

// "<kind>_<node>_<exportType>_<14-digit local time>.sql", line breaks replaced by blanks.
std::string GenerateFilename(const std::string& db_type, const std::string& node_name,
                             const std::string& export_type);

}  // namespace dump
