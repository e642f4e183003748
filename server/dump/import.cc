#include "dump/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/db_kind.h"
#include "common/log.h"
#include "common/strings.h"
#include "connection/registry.h"
#include "sqlexec/split.h"

namespace dump {
namespace {

using common::Status;

constexpr size_t kLoggedBytes = 4 << 10;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Status Errno(const std::string& path) {
  return Status::Error("open " + path + ": " + std::strerror(errno));
}

// Reads up to n bytes at the file's position, appending them to out; 0 at the end.
common::Result<size_t> ReadSome(int fd, size_t n, std::string* out) {
  constexpr size_t kBlock = 256 << 10;
  std::unique_ptr<char[]> block(new char[kBlock]);
  size_t total = 0;
  while (total < n) {
    ssize_t r = ::read(fd, block.get(), std::min(kBlock, n - total));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Status::Error(std::string("read: ") + std::strerror(errno));
    if (r == 0) break;
    out->append(block.get(), static_cast<size_t>(r));
    total += static_cast<size_t>(r);
  }
  return total;
}

// The first bytes of the file for the log, cut before an unfinished UTF-8 sequence.
std::string LogHead(const std::string& text) {
  if (text.size() <= kLoggedBytes) return text;
  size_t n = kLoggedBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

// Appends a statement without the psql commands among the comments ahead of it: lines that
// start with a backslash there ("\\restrict <key>" of pg_dump) are for the command-line client,
// and no SQL statement begins with one.
void AppendWithoutClientCommands(std::string_view statement, std::string* out) {
  size_t p = 0;
  for (;;) {
    size_t line = p;
    while (p < statement.size() && common::IsSpace(statement[p])) {
      if (statement[p] == '\n') line = p + 1;
      ++p;
    }
    if (statement.compare(p, 2, "--") == 0) {
      size_t nl = statement.find('\n', p);
      p = nl == std::string_view::npos ? statement.size() : nl + 1;
      continue;
    }
    if (p < statement.size() && statement[p] == '\\') {
      size_t nl = statement.find('\n', p);
      out->append(statement.substr(0, line));
      statement.remove_prefix(nl == std::string_view::npos ? statement.size() : nl + 1);
      p = 0;
      continue;
    }
    break;
  }
  out->append(statement);
}

}  // namespace

Status ForEachStatementBatch(int fd, size_t batch_bytes, bool drop_client_commands,
                             const std::function<Status(std::string_view)>& run,
                             size_t read_bytes) {
  // pending holds the file's text from the end of the last statement taken (its separator
  // included) to the end of what has been read.
  std::string pending;
  std::string batch;
  bool eof = false;
  while (!eof) {
    // Read at least as much again as is pending, so a long statement is re-scanned only a few
    // times.
    auto got = ReadSome(fd, std::max(read_bytes, pending.size()), &pending);
    if (!got.ok()) return got.status();
    eof = *got == 0;
    std::vector<std::string> statements = sqlexec::SplitSQLStatements(pending);
    // The last statement may go on in the part not read yet; it is taken at the end only.
    size_t complete = eof ? statements.size() : (statements.empty() ? 0 : statements.size() - 1);
    size_t pos = 0;    // where the previous statement ended in pending
    size_t taken = 0;  // end of the last statement taken
    for (size_t i = 0; i < complete; ++i) {
      // Statements are pieces of the text in order, trimmed; between them stand only blanks and
      // semicolons, so the first match after the previous one is the statement itself.
      size_t at = pending.find(statements[i], pos);
      if (at == std::string::npos) return Status::Error("statement not found in its text");
      size_t end = at + statements[i].size();
      if (!batch.empty() && batch.size() + (end - pos) > batch_bytes) {
        if (Status st = run(batch); !st.ok()) return st;
        batch.clear();
      }
      // A batch starts at its first statement and keeps the file's own text between statements.
      if (!batch.empty()) batch.append(pending, pos, at - pos);
      std::string_view statement(pending.data() + at, end - at);
      if (drop_client_commands) {
        AppendWithoutClientCommands(statement, &batch);
      } else {
        batch.append(statement);
      }
      pos = end;
      taken = end;
    }
    pending.erase(0, taken);
    if (!batch.empty() && batch.size() >= batch_bytes) {
      if (Status st = run(batch); !st.ok()) return st;
      batch.clear();
    }
  }
  if (!batch.empty()) return run(batch);
  return Status::Ok();
}

void ImportDatabaseWithSQL(http::Response& res, const std::string& dsn, const std::string& db_type,
                           const std::string& database, const std::string& schema,
                           const std::string& path) {
  Fd file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (file.fd < 0 || ::fstat(file.fd, &info) != 0) {
    return http::ReplyError(res, 500, Errno(path).Wrap("读取SQL文件失败"));
  }
  const size_t size = static_cast<size_t>(info.st_size);
  std::string head;
  if (auto r = ReadSome(file.fd, std::min(size, kLoggedBytes + 4), &head); !r.ok()) {
    return http::ReplyError(res, 500, r.status().Wrap("读取SQL文件失败"));
  }
  nlohmann::json fields = {{"sql", LogHead(head)}, {"size", size}};
  TL_LOG(kInfo, "ImportDatabaseWithSQL 执行SQL语句", fields);

  std::string kind_text = common::ToLower(db_type);
  std::optional<common::DbKind> kind = common::ParseDbKind(kind_text);
  if (!kind || *kind == common::DbKind::kSQLite) {
    return http::ReplyError(res, 400, "不支持的数据库类型");
  }
  std::string target = dsn;
  if (*kind == common::DbKind::kMySQL) {
    target += (target.find('?') != std::string::npos ? "&" : "?");
    target += "multiStatements=true";
  }
  auto handle = connection::OpenRequestScopedDB(*kind, target);
  if (!handle.ok()) return http::ReplyError(res, 500, handle.status().Wrap("数据库连接失败"));
  // The handle is closed on every way out (it is request-scoped: dropping it closes it).
  std::shared_ptr<db::Handle> h = std::move(*handle);
  auto conn = h->Acquire();
  if (!conn.ok()) return http::ReplyError(res, 500, conn.status().Wrap("数据库连接失败"));

  size_t whole_file_limit = kWholeFileBytes;
  size_t batch_limit = kBatchBytes;
  if (*kind == common::DbKind::kMySQL) {
    if (!database.empty()) {
      auto use = conn->Exec("USE " + common::QuoteIdentifier(*kind, database));
      if (!use.ok()) return http::ReplyError(res, 500, use.status().Wrap("切换数据库失败"));
    }
    // One call must fit in the server's packet limit.
    auto packet = conn->Query("SELECT @@max_allowed_packet");
    if (packet.ok() && !packet->rows.empty() && !packet->rows[0].empty()) {
      auto n = db::ScanInt(packet->rows[0][0]);
      if (n.ok() && *n > 0) {
        size_t usable = static_cast<size_t>(*n) > 1024 ? static_cast<size_t>(*n) - 1024 : 0;
        whole_file_limit = std::min(whole_file_limit, usable);
        batch_limit = std::min(batch_limit, usable / 2);
      }
    }
  } else if (!schema.empty()) {
    auto set = conn->Exec("SET search_path TO " + common::QuoteIdentifier(*kind, schema));
    if (!set.ok()) return http::ReplyError(res, 500, set.status().Wrap("切换 Schema 失败"));
  }

  auto tx = conn->Begin();
  if (!tx.ok()) return http::ReplyError(res, 500, tx.status().Wrap("开始事务失败"));
  Status ran;
  // PostgreSQL files go statement by statement whatever their size: files written by pg_dump
  // carry psql commands that the server would refuse.
  if (*kind == common::DbKind::kMySQL && size <= whole_file_limit) {
    std::string text = std::move(head);
    auto rest = ReadSome(file.fd, size, &text);
    while (rest.ok() && *rest > 0) rest = ReadSome(file.fd, size, &text);
    if (!rest.ok()) {
      tx->Rollback();
      return http::ReplyError(res, 500, rest.status().Wrap("读取SQL文件失败"));
    }
    auto r = tx->Exec(text);
    ran = r.ok() ? Status::Ok() : r.status();
  } else {
    if (::lseek(file.fd, 0, SEEK_SET) != 0) {
      tx->Rollback();
      return http::ReplyError(res, 500, Errno(path).Wrap("读取SQL文件失败"));
    }
    ran = ForEachStatementBatch(file.fd, batch_limit, *kind == common::DbKind::kPostgreSQL,
                                [&](std::string_view batch) -> Status {
                                  auto r = tx->Exec(batch);
                                  return r.ok() ? Status::Ok() : r.status();
                                });
  }
  if (!ran.ok()) {
    tx->Rollback();
    return http::ReplyError(res, 500, ran.Wrap("SQL执行失败"));
  }
  if (Status st = tx->Commit(); !st.ok()) {
    return http::ReplyError(res, 500, st.Wrap("提交事务失败"));
  }
  http::ReplyJson(res, 200, {{"message", "导入成功"}});
}

}  // namespace dump
