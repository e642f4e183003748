// A dump is written to an unnamed temporary file while it is produced and sent from there, so the
// memory an export takes does not grow with the database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"

namespace dump {

class Spool {
 public:
  // A new, empty file in the system's temporary directory. Its name is removed at once: the
  // file ends with the Spool, on every path.
  static common::Result<std::unique_ptr<Spool>> Create();
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  // Appends are buffered; the first write failure is kept and reported by Flush().
  void Append(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= kBufferBytes) FlushBuffer();
  }
  void Append(char c) {
    buf_.push_back(c);
    if (buf_.size() >= kBufferBytes) FlushBuffer();
  }
  // The buffer that Append() fills: callers that render into it directly call Appended() after.
  std::string& buffer() { return buf_; }
  void Appended() {
    if (buf_.size() >= kBufferBytes) FlushBuffer();
  }
  // Writes out the buffer; the failure of this or any earlier write.
  common::Status Flush();
  // Appends the whole content of another spool.
  common::Status AppendSpool(Spool& other);

  // Bytes appended so far.
  uint64_t size() const { return written_ + buf_.size(); }
  int fd() const { return fd_; }
  // Up to len bytes from offset of the flushed file; 0 at the end, -1 on failure.
  long ReadAt(uint64_t offset, char* out, size_t len) const;
  // The whole content (for tests and small dumps).
  common::Result<std::string> ReadAll();

 private:
  static constexpr size_t kBufferBytes = 1 << 20;
  explicit Spool(int fd) : fd_(fd) {}
  void FlushBuffer();

  int fd_;
  std::string buf_;
  uint64_t written_ = 0;
  common::Status failure_;
};

}  // namespace dump
