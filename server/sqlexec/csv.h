// The CSV form of a query result: UTF-8 with a byte order mark, CRLF lines, NULL for null cells.
// Rows are written to a temporary file as they are read, so an export of any size holds one row
// (and a small write buffer) in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "db/handle.h"
#include "db/value.h"

namespace sqlexec {

inline constexpr std::string_view kCsvByteOrderMark = "\xEF\xBB\xBF";

// Appends text by the field rule: every '"' doubled, and the whole enclosed in '"' when it
// contains a comma, a double quote or a line feed (a lone carriage return is not enclosed).
void AppendCsvField(std::string& out, std::string_view text);

// Appends one cell: NULL bare; integers in decimal and floats in their shortest form (exponent
// form outside 1e-4..1e6), both bare; text and byte strings as they are by the field rule;
// booleans as true/false and times as "2006-01-02 15:04:05.5 +0100 CET", by the field rule.
void AppendCsvCell(std::string& out, const db::Value& v);

// A time the way the export writes it: date, clock time with the fraction when not zero, the
// offset as +hhmm, and the zone's name (UTC, the local zone's abbreviation when the offset is the
// local one at that moment, else the offset again).
std::string CsvTimeText(const db::TimeValue& t);

// An unnamed temporary file that the CSV is written to; it is removed from the directory as soon
// as it is created, and closed (so gone) when the object ends. Movable, not copyable.
class CsvTempFile {
 public:
  static common::Result<CsvTempFile> Create();
  CsvTempFile(CsvTempFile&& o) noexcept;
  CsvTempFile& operator=(CsvTempFile&& o) noexcept;
  ~CsvTempFile();

  // Appends bytes (buffered).
  common::Status Write(std::string_view bytes);
  // Writes out the buffer. REQUIRES: called before size() and Read().
  common::Status Flush();
  uint64_t size() const { return size_; }
  // Reads up to n bytes at offset into buf; returns the count, 0 at the end, -1 on failure.
  int64_t Read(uint64_t offset, char* buf, size_t n) const;

 private:
  explicit CsvTempFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string buffer_;
};

// Runs sql on handle and writes the CSV of its whole result to file: the mark, the header of
// column names, one line per row. Failures carry the driver's text.
common::Status WriteQueryCsv(db::Handle& handle, std::string_view sql, CsvTempFile& file,
                             const db::CancelToken* cancel);

}  // namespace sqlexec
