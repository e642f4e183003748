// Running an uploaded SQL file against a database inside one transaction.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "http/reply.h"

namespace dump {

// MySQL files up to this size (and below the server's max_allowed_packet) are sent as one call;
// larger ones, and PostgreSQL files of any size, are read statement by statement and sent in
// batches, so the memory an import takes does not grow with the file.
inline constexpr size_t kWholeFileBytes = 16 << 20;
// A batch of statements is sent once it would grow past this size.
inline constexpr size_t kBatchBytes = 1 << 20;

// Reads the file at fd from its current position and hands its statements, in order, to run in
// batches: each batch is a contiguous piece of the file from the start of a statement to the end
// of a later one, cut only where SplitSQLStatements ends a statement, and no longer than
// batch_bytes unless a single statement is. The file is read read_bytes at a time (more while a
// statement is longer); about that plus one statement is held in memory.
// With drop_client_commands, lines starting with a backslash among the comments ahead of a
// statement (psql commands such as pg_dump's "\\restrict <key>") are left out.
common::Status ForEachStatementBatch(int fd, size_t batch_bytes, bool drop_client_commands,
                                     const std::function<common::Status(std::string_view)>& run,
                                     size_t read_bytes = 4 << 20);

// Runs the SQL file at path against the database: dsn is the decoded connection string (for
// MySQL the multiple-statements option is added), db_type the kind as sent (compared after
// lower-casing), database (MySQL, USE) and schema (PostgreSQL, search_path) optional. Opens a
// handle of its own, runs the file inside one transaction on one connection and answers res:
// 200 {"message": "导入成功"}, or the failure with its prefix ("读取SQL文件失败", "数据库连接失败",
// "切换数据库失败", "切换 Schema 失败", "开始事务失败", "SQL执行失败", "提交事务失败"; 400
// "不支持的数据库类型"). Logs the file's size and its first 4 KiB.
void ImportDatabaseWithSQL(http::Response& res, const std::string& dsn, const std::string& db_type,
                           const std::string& database, const std::string& schema,
                           const std::string& path);

}  // namespace dump
