/*
 * Writes a query result as CSV into an unnamed temporary file, which the export handler then
 * streams from. WriteQueryCsv formats the header and each row into one reused line with
 * AppendCsvField and AppendCsvCell, then hands the line to CsvTempFile::Write. Write buffers up to
 * 64 KiB before writing to the descriptor. Flush must run before size() or Read(), because size_
 * counts only bytes already written out.
 */
#include "sqlexec/csv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace sqlexec {
namespace {

constexpr size_t kWriteChunk = 64 * 1024;
constexpr int kCursorBatch = 5000;

common::Status Errno(std::string_view what) {
  return common::Status::Error(std::string(what) + ": " + std::strerror(errno));
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March so that a leap day falls at its end. For 1970-01-01, y becomes
  // 1969, era 4, yoe 369, doy 306 and doe 135080, and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::string ZoneName(const db::TimeValue& t, const std::string& offset) {
  if (t.offset_seconds == 0) return "UTC";
  // The fields hold local wall-clock time; subtracting the offset gives the UTC instant, so 12:00
  // at +3600 is 11:00 UTC.
  const int64_t local_secs =
      DaysFromCivil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  const std::time_t utc = static_cast<std::time_t>(local_secs - t.offset_seconds);
  std::tm tm{};
  // The local zone's abbreviation is used only when the local offset at that instant equals the
  // value's offset; otherwise the "+hhmm" text passed in is returned.
  if (localtime_r(&utc, &tm) && tm.tm_gmtoff == t.offset_seconds && tm.tm_zone) {
    return tm.tm_zone;
  }
  return offset;
}

}  // namespace

void AppendCsvField(std::string& out, std::string_view text) {
  // Example: a"b is written as "a""b", since the quote itself triggers enclosing; plain abc is
  // appended bare.
  const bool enclose = text.find_first_of(",\"\n") != std::string_view::npos;
  if (enclose) out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  if (enclose) out.push_back('"');
}

std::string CsvTimeText(const db::TimeValue& t) {
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                        t.hour, t.minute, t.second);
  std::string out(buf, static_cast<size_t>(n));
  if (t.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", t.nanos);
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  const int off = t.offset_seconds;
  const int abs_off = off < 0 ? -off : off;
  // Hours and minutes come from the absolute offset, so -5400 seconds prints "-0130".
  std::snprintf(buf, sizeof buf, "%c%02d%02d", off < 0 ? '-' : '+', abs_off / 3600,
                (abs_off / 60) % 60);
  const std::string offset(buf);
  return out + " " + offset + " " + ZoneName(t, offset);
}

void AppendCsvCell(std::string& out, const db::Value& v) {
  using Kind = db::Value::Kind;
  switch (v.kind()) {
    case Kind::kNull:
      out += "NULL";
      return;
    case Kind::kInt:
      out += std::to_string(v.int_value());
      return;
    case Kind::kUint:
      out += std::to_string(v.uint_value());
      return;
    case Kind::kFloat:
      out += db::FormatFloat(v.float_value());
      return;
    case Kind::kText:
    case Kind::kBytes:
      AppendCsvField(out, v.str());
      return;
    case Kind::kBool:
      out += v.bool_value() ? "true" : "false";
      return;
    case Kind::kTime:
      AppendCsvField(out, CsvTimeText(v.time_value()));
      return;
  }
}

common::Result<CsvTempFile> CsvTempFile::Create() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string pattern = (dir / "tl-export-XXXXXX").string();
  // mkstemp replaces the trailing X's in place and opens the file, which is why the pattern must
  // be a writable buffer.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return Errno("create temporary file");
  // Unnamed from here on: the file vanishes with its descriptor, whatever way the export ends.
  unlink(pattern.c_str());
  return CsvTempFile(fd);
}

CsvTempFile::CsvTempFile(CsvTempFile&& o) noexcept
    : fd_(o.fd_), size_(o.size_), buffer_(std::move(o.buffer_)) {
  // The source gives up its descriptor, so its destructor does not close the file that is now
  // owned here.
  o.fd_ = -1;
}

CsvTempFile& CsvTempFile::operator=(CsvTempFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) close(fd_);
    fd_ = o.fd_;
    size_ = o.size_;
    buffer_ = std::move(o.buffer_);
    o.fd_ = -1;
  }
  return *this;
}

CsvTempFile::~CsvTempFile() {
  if (fd_ >= 0) close(fd_);
}

common::Status CsvTempFile::Write(std::string_view bytes) {
  buffer_.append(bytes);
  // Bytes reach the file only in chunks of at least 64 KiB; the remainder waits for the next Write
  // or the final Flush.
  if (buffer_.size() >= kWriteChunk) return Flush();
  return common::Status::Ok();
}

common::Status CsvTempFile::Flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    // write may accept fewer bytes than asked, so the loop resumes at done. An interrupted call
    // (EINTR) is retried, and any other error stops with its errno text.
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno("write temporary file");
    }
    done += static_cast<size_t>(n);
  }
  // size_ grows only here, after the whole buffer is on disk, which is why size() is valid only
  // after Flush.
  size_ += buffer_.size();
  buffer_.clear();
  return common::Status::Ok();
}

int64_t CsvTempFile::Read(uint64_t offset, char* buf, size_t n) const {
  while (true) {
    // pread reads at an absolute offset without moving the descriptor's position, so each Read
    // stands alone.
    const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

common::Status WriteQueryCsv(db::Handle& handle, std::string_view sql, CsvTempFile& file,
                             const db::CancelToken* cancel) {
  std::string line;
  bool header_written = false;
  int64_t rows_in_call = 0;
  db::RowHandler handler;
  handler.columns = [&](const std::vector<db::Column>& columns) {
    // Only the first column list is written, prefixed with the byte order mark, so the mark and
    // the header each appear once.
    if (header_written) return common::Status::Ok();  // each cursor fetch repeats them
    header_written = true;
    line.assign(kCsvByteOrderMark);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i > 0) line.push_back(',');
      AppendCsvField(line, columns[i].name);
    }
    line += "\r\n";
    return file.Write(line);
  };
  handler.row = [&](db::Row&& row) {
    ++rows_in_call;
    line.clear();
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line.push_back(',');
      AppendCsvCell(line, row[i]);
    }
    line += "\r\n";
    return file.Write(line);
  };

  // libpq holds a whole result in memory; read a PostgreSQL query through a cursor, a batch of
  // rows at a time, so that a large export stays small. A text a cursor cannot take (SHOW, say)
  // runs as a plain query below.
  if (handle.kind() == common::DbKind::kPostgreSQL) {
    auto tx = handle.Begin(cancel);
    // If starting the transaction or declaring the cursor fails, control falls through to the
    // plain query below.
    if (tx.ok() &&
        tx->Exec("DECLARE tl_export NO SCROLL CURSOR FOR " + std::string(sql), {}, cancel).ok()) {
      do {
        rows_in_call = 0;
        common::Status s =
            tx->QueryEach("FETCH FORWARD " + std::to_string(kCursorBatch) + " FROM tl_export", {},
                          handler, cancel);
        if (!s.ok()) return s;
      } while (rows_in_call > 0);
      (void)tx->Rollback();  // the cursor only read; nothing to keep
      return file.Flush();
    }
  }
  common::Status s = handle.QueryEach(sql, {}, handler, cancel);
  if (!s.ok()) return s;
  return file.Flush();
}

}  // namespace sqlexec
