/*
 * Serves two HTTP endpoints: one that dumps a database object to a file download, and one that
 * takes an uploaded SQL file and runs it. Export reads the JSON body and picks the MySQL database
 * to use. It gets a pooled connection and has the writer for that connection kind fill a Spool,
 * which it then streams in bounded chunks. Import reads the multipart body as it arrives: text
 * fields go into a map and the first "file" part goes to a temporary file through SavedUpload, all
 * under one size cap. It then checks the fields and hands the saved path to ImportDatabaseWithSQL.
 * SavedUpload's destructor removes the file when the handler returns, after the import has read
 * it.
 */
#include "dump/handlers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "common/crypto.h"
#include "common/strings.h"
#include "connection/connection.h"
#include "dump/dump_text.h"
#include "dump/import.h"
#include "dump/mysql_dump.h"
#include "dump/pg_dump.h"
#include "dump/spool.h"

namespace dump {
namespace {

using common::Status;

// Text fields of the import form are connection settings: a few hundred bytes.
constexpr size_t kMaxFormFieldBytes = 1 << 20;
// Each content-provider call reads at most this much, whatever length the server asks for, so one
// call's buffer stays bounded.
constexpr size_t kSendChunkBytes = 256 << 10;
constexpr char kTooLarge[] = "request body too large";

// Absent keys and keys of another JSON type both give nullptr; for example {"dbType": 3} reads as
// no dbType. The pointer points into body and is valid only while body lives.
const std::string* StringField(const nlohmann::json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// The uploaded file while it is written, and removed again when the import ends.
class SavedUpload {
 public:
  // Runs when HandleImportDatabase returns, which is after ImportDatabaseWithSQL has read the
  // file, so the upload is removed on every way out.
  ~SavedUpload() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Creates "db_import" in the temporary directory and a file of its own in it named after the
  // last path component of the client's name ("<n>_<name>" when that name is taken).
  void Open(const std::string& client_name) {
    // If the temporary directory cannot be found, "/tmp" is used instead.
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    dir /= "db_import";
    // A directory failure returns before any open, with fd_ still -1, so Write discards the body
    // and only dir_error_ reports it.
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      dir_error_ = Status::Error(ec.message());
      return;
    }
    // Errors setting permissions are not checked; ec is reused and never read afterwards.
    std::filesystem::permissions(dir, std::filesystem::perms(0755), ec);
    // With no separator, find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
    // kept. Example: "a/b\\c.sql" gives "c.sql".
    std::string base = client_name.substr(client_name.find_last_of("/\\") + 1);
    if (base.empty() || base == "." || base == "..") base = "upload.sql";
    // O_EXCL makes a taken name fail with EEXIST, so it tries "x.sql", "1_x.sql", up to
    // "999_x.sql". Any other error stops the search at once, and save_error_ is then set.
    for (int n = 0; n < 1000; ++n) {
      std::string path = (dir / (n == 0 ? base : std::to_string(n) + "_" + base)).string();
      fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd_ >= 0) {
        path_ = path;
        return;
      }
      if (errno != EEXIST) break;
    }
    save_error_ =
        Status::Error(std::string("open ") + (dir / base).string() + ": " + std::strerror(errno));
  }
  // Returns false only for the write that fails; every later call returns true without writing,
  // because fd_ is then -1.
  bool Write(const char* p, size_t n) {
    if (fd_ < 0) return true;  // a failure already noted; the body is still read to its end
    while (n > 0) {
      ssize_t w = ::write(fd_, p, n);
      // An interrupted write is retried, and a short write advances p and n until every byte is
      // out.
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        save_error_ = Status::Error(std::string("write ") + path_ + ": " + std::strerror(errno));
        ::close(fd_);
        fd_ = -1;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  // A close error is recorded only if no earlier error was, so the first failure is the one
  // reported. A second call returns the same status without closing again.
  Status Finish() {
    if (fd_ >= 0 && ::close(fd_) != 0 && save_error_.ok()) {
      save_error_ = Status::Error(std::string("close ") + path_ + ": " + std::strerror(errno));
    }
    fd_ = -1;
    return save_error_;
  }
  const Status& dir_error() const { return dir_error_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  Status dir_error_, save_error_;
};

}  // namespace

// Example: ("mysql", "shop", "ddl") gives "mysql_shop_ddl_<stamp>.sql". Line breaks become blanks
// because the name goes into a Content-Disposition header.
std::string GenerateFilename(const std::string& db_type, const std::string& node_name,
                             const std::string& export_type) {
  std::string name = db_type + "_" + node_name + "_" + export_type + "_" + NowFileStamp() + ".sql";
  std::replace(name.begin(), name.end(), '\r', ' ');
  std::replace(name.begin(), name.end(), '\n', ' ');
  return name;
}

void HandleExportDatabase(const http::Request& req, http::Response& res) {
  auto body = http::ParseBodyObject(req);
  if (!body.ok()) return http::ReplyError(res, 400, body.status());
  const std::string* export_type = StringField(*body, "exportType");
  const std::string* node_type = StringField(*body, "nodeType");
  const std::string* node_name = StringField(*body, "nodeName");
  if (!export_type || !node_type || !node_name) {
    res.status = 500;  // required values of the wrong shape: an empty answer
    return;
  }
  const std::string* db_type_field = StringField(*body, "dbType");
  const std::string* dsn_field = StringField(*body, "dsn");
  // An absent dbType or dsn is passed to PooledConnect as an empty string.
  std::string db_type = db_type_field ? *db_type_field : "";
  std::string dsn = dsn_field ? *dsn_field : "";

  nlohmann::json request = *body;
  if (db_type == "mysql") {
    // A table or view lives in the request's database; a database node is its own database.
    std::string database = *node_name;
    if (*node_type == "table" || *node_type == "view") {
      const std::string* sent = StringField(*body, "database");
      // An empty "database" is ignored. A table or view without one keeps the node's own name as
      // the database.
      if (sent && !sent->empty()) database = *sent;
    }
    // When database is empty, the request keeps whatever "database" the body itself carried.
    if (!database.empty()) request["database"] = database;
  }
  auto pooled = connection::PooledConnect({{"dbType", db_type}, {"dsn", dsn}}, request);
  if (!pooled.ok()) return http::ReplyError(res, 500, pooled.status());

  auto spool = Spool::Create();
  if (!spool.ok()) return http::ReplyError(res, 500, spool.status());
  Status written;
  // Any exportType other than "ddl" takes the data path.
  bool ddl = *export_type == "ddl";
  switch (pooled->kind) {
    case common::DbKind::kMySQL:
      written = ddl ? ExportMySQLDDL(*pooled->db, *node_name, *node_type, **spool)
                    : ExportMySQLData(*pooled->db, *node_name, *node_type, **spool);
      break;
    case common::DbKind::kPostgreSQL:
      written = ddl ? ExportPostgreSQLDDL(*pooled->db, *node_name, *node_type, **spool)
                    : ExportPostgreSQLData(*pooled->db, *node_name, *node_type, **spool);
      break;
    case common::DbKind::kSQLite:
      return http::ReplyError(res, 400, "不支持的数据库类型");
  }
  // Flush runs only after the writer succeeded, so a writer's error is the one reported.
  if (written.ok()) written = (*spool)->Flush();
  if (!written.ok()) return http::ReplyError(res, 500, written);

  // Headers are set only once the whole dump is written, so any failure above gets an error reply
  // instead of a cut-off download.
  res.status = 200;
  res.set_header("Content-Disposition",
                 "attachment; filename=" + GenerateFilename(db_type, *node_name, *export_type));
  // Shared ownership lets the provider lambda keep the spool alive after this handler returns,
  // while the response is still being sent.
  std::shared_ptr<Spool> file(std::move(*spool));
  res.set_content_provider(file->size(), "application/octet-stream",
                           [file](size_t offset, size_t length, httplib::DataSink& sink) {
                             std::string chunk(std::min(length, kSendChunkBytes), '\0');
                             long n = file->ReadAt(offset, chunk.data(), chunk.size());
                             // A read error or an early end returns false, which ends the
                             // transfer.
                             if (n <= 0) return false;
                             return sink.write(chunk.data(), static_cast<size_t>(n));
                           });
}

void HandleImportDatabase(const http::Request& req, http::Response& res,
                          const http::ContentReader& reader) {
  auto fail_upload = [&](const std::string& why) {
    http::ReplyError(res, 400, "文件上传失败: " + why);
  };
  // A header that does not parse skips this check, and the running total in receive enforces the
  // limit instead.
  if (req.has_header("Content-Length")) {
    int64_t declared = 0;
    if (common::ParseInt64(req.get_header_value("Content-Length"), &declared) &&
        static_cast<uint64_t>(declared) > kMaxImportUploadBytes) {
      // The body is not read: the connection cannot carry another request after this answer.
      res.set_header("Connection", "close");
      return fail_upload(kTooLarge);
    }
  }

  std::map<std::string, std::string> fields;
  SavedUpload upload;
  bool have_file = false;
  // part tells receive where the current chunks go. field points into the std::map, and such
  // pointers stay valid when later fields are inserted.
  enum class Part { kNone, kField, kFile } part = Part::kNone;
  std::string* field = nullptr;
  uint64_t total = 0;
  bool too_large = false;
  // total counts every byte, including ignored parts and dropped field data, so the cap applies to
  // the whole body. Returning false stops the reader.
  auto receive = [&](const char* data, size_t n) {
    total += n;
    if (total > kMaxImportUploadBytes) {
      too_large = true;
      return false;
    }
    if (part == Part::kFile)
      upload.Write(data, n);  // a failure is noted; reading goes on
    else if (part == Part::kField && field->size() + n <= kMaxFormFieldBytes)
      field->append(data, n);
    return true;
  };
  bool read_ok;
  if (req.is_multipart_form_data()) {
    read_ok = reader(
        [&](const httplib::MultipartFormData& header) {
          // Parts without a filename are fields, and a repeated name clears the earlier value, so
          // the last one wins. Only the first "file" part is saved, and other file parts are
          // skipped.
          if (header.filename.empty()) {
            part = Part::kField;
            field = &fields[header.name];
            field->clear();
          } else if (header.name == "file" && !have_file) {
            have_file = true;
            part = Part::kFile;
            upload.Open(header.filename);
          } else {
            part = Part::kNone;
          }
          return true;
        },
        receive);
  } else {
    // Without multipart there is no header callback, so part stays kNone and the body is only
    // counted; the missing fields then fail below.
    read_ok = reader(receive);
  }
  // Finish is called before any reply, so the file is closed on every path.
  Status saved = upload.Finish();
  if (too_large) {
    res.set_header("Connection", "close");
    return fail_upload(kTooLarge);
  }

  // operator[] inserts an empty value for an absent key, so missing and empty fields are treated
  // alike.
  const std::string& dsn = fields["dsn"];
  const std::string& db_type = fields["dbType"];
  if (dsn.empty() || db_type.empty()) return http::ReplyError(res, 400, "缺少必要的连接参数");
  auto decoded = common::Base64Decode(dsn);
  if (!decoded.ok()) return http::ReplyError(res, 400, decoded.status().Wrap("DSN解码失败"));
  if (!read_ok) return fail_upload("unexpected EOF");
  if (!have_file) return fail_upload("http: no such file");
  if (!upload.dir_error().ok()) {
    return http::ReplyError(res, 500, upload.dir_error().Wrap("创建临时目录失败"));
  }
  if (!saved.ok()) return http::ReplyError(res, 500, saved.Wrap("保存文件失败"));
  // Absent database or schema fields arrive here as empty strings.
  ImportDatabaseWithSQL(res, *decoded, db_type, fields["database"], fields["schema"],
                        upload.path());
}

}  // namespace dump
