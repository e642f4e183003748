/*
 * Buffers appended text in memory and writes it out in blocks to a temporary file whose name is
 * removed right after creation, so the open descriptor is the file's only reference. FlushBuffer
 * keeps the first write failure in failure_, and Flush reports it to the caller. written_ counts
 * only the bytes that reached the file. ReadAt and ReadAll read them back with pread at explicit
 * offsets, which leaves the write position alone.
 */
#include "dump/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace dump {
namespace {

common::Status Errno(const char* what) {
  return common::Status::Error(std::string(what) + ": " + std::strerror(errno));
}

// write may accept fewer than n bytes, so the loop advances and retries until all are written; an
// interrupted call (EINTR) is simply repeated.
common::Status WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Errno("write dump file");
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return common::Status::Ok();
}

}  // namespace

common::Result<std::unique_ptr<Spool>> Spool::Create() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string tmpl = (dir / "tl_dump_XXXXXX").string();
  // mkstemp overwrites the XXXXXX of tmpl in place with the chosen name, which unlink then needs.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return Errno("create dump file");
  ::unlink(tmpl.c_str());
  return std::unique_ptr<Spool>(new Spool(fd));
}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

void Spool::FlushBuffer() {
  // After a failure the buffer is still cleared, so memory stays bounded; those bytes are dropped
  // and Flush keeps returning the first error.
  if (failure_.ok()) {
    failure_ = WriteAll(fd_, buf_.data(), buf_.size());
    if (failure_.ok()) written_ += buf_.size();
  }
  buf_.clear();
}

common::Status Spool::Flush() {
  if (!buf_.empty()) FlushBuffer();
  return failure_;
}

common::Status Spool::AppendSpool(Spool& other) {
  // other must be fully on disk before it is read by offset, and this spool's own buffer must go
  // out first so its earlier text precedes the copied bytes.
  if (common::Status st = other.Flush(); !st.ok()) return st;
  if (common::Status st = Flush(); !st.ok()) return st;
  std::string chunk(kBufferBytes, '\0');
  uint64_t off = 0;
  for (;;) {
    long n = other.ReadAt(off, chunk.data(), chunk.size());
    if (n < 0) return Errno("read dump file");
    if (n == 0) break;
    failure_ = WriteAll(fd_, chunk.data(), static_cast<size_t>(n));
    if (!failure_.ok()) return failure_;
    written_ += static_cast<uint64_t>(n);
    off += static_cast<uint64_t>(n);
  }
  return common::Status::Ok();
}

long Spool::ReadAt(uint64_t offset, char* out, size_t len) const {
  for (;;) {
    ssize_t n = ::pread(fd_, out, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

common::Result<std::string> Spool::ReadAll() {
  if (common::Status st = Flush(); !st.ok()) return st;
  std::string out(written_, '\0');
  uint64_t off = 0;
  while (off < written_) {
    long n = ReadAt(off, out.data() + off, written_ - off);
    // A read returning 0 before written_ bytes means the file is shorter than counted, and it
    // fails too.
    if (n <= 0) return Errno("read dump file");
    off += static_cast<uint64_t>(n);
  }
  return out;
}

}  // namespace dump
