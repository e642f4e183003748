/*
 * Writes MySQL dumps into a Spool. The DDL export writes a header, then a DROP/CREATE section for
 * each table or view, then a footer. The data export skips views and runs up to three worker
 * threads, each taking the next table index under a mutex and writing that table into a Spool of
 * its own through DumpTableData. The calling thread waits on a condition variable, stops at the
 * first failure, cancels the rest and joins every worker. On success it appends the sections in
 * table order. DumpTableData reads each table with the session time zone set to +00:00, splits its
 * rows into multi-row INSERTs of about 1 MiB, and restores the zone afterwards.
 */
#include "dump/mysql_dump.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/db_kind.h"
#include "dump/dump_text.h"

namespace dump {
namespace {

using common::Status;

// A new INSERT statement is started once the current one is larger than this, so that no
// statement of the dump comes near the server's packet limit.
constexpr size_t kInsertStatementBytes = 1 << 20;
// Tables read at the same time; the pooled handle has three connections.
constexpr int kTableTasks = 3;

// Every table and column name placed in SQL here goes through this MySQL quoting.
std::string Q(const std::string& name) {
  return common::QuoteIdentifier(common::DbKind::kMySQL, name);
}

// The server's CREATE statement of a table or view, on the given connection.
common::Result<std::string> DumpCreateStatement(db::Conn& conn, const std::string& name,
                                                bool is_view, const db::CancelToken* cancel) {
  // The statement text is the second column of SHOW CREATE's result, hence row[1].
  auto rows =
      conn.Query((is_view ? "SHOW CREATE VIEW " : "SHOW CREATE TABLE ") + Q(name), {}, cancel);
  if (!rows.ok()) return rows.status();
  if (rows->rows.empty()) return Status::Error("sql: no rows in result set");
  const db::Row& row = rows->rows.front();
  if (row.size() < 2) return Status::Error("sql: unexpected columns in SHOW CREATE result");
  auto text = db::ScanText(row[1]);
  if (!text.ok()) return text.status();
  return std::move(*text);
}

// DROP ... IF EXISTS comes before the CREATE so loading the dump replaces an object that already
// exists.
void WriteStructureSection(Spool& out, const std::string& name, bool is_view,
                           const std::string& create) {
  std::string q = Q(name);
  out.Append("--\n-- Table structure for table " + q + "\n--\n\n");
  out.Append((is_view ? "DROP VIEW IF EXISTS " : "DROP TABLE IF EXISTS ") + q + ";\n");
  out.Append(create);
  out.Append(";\n\n");
}

// Writes the structure-and-rows section of one table. The reads run with the session's time
// zone at +00:00, the zone the dump's header sets for loading it, so TIMESTAMP values keep their
// instant; the session's own zone is restored afterwards.
Status DumpTableData(db::Handle& h, const std::string& name, Spool& out,
                     const db::CancelToken* cancel) {
  // One connection is held for the whole table, because the time zone set below is a session
  // setting and must apply to the connection that reads the rows.
  auto conn = h.Acquire(cancel);
  if (!conn.ok()) return conn.status();
  auto create = DumpCreateStatement(*conn, name, false, cancel);
  if (!create.ok()) return create.status();
  WriteStructureSection(out, name, false, *create);

  auto cols = conn->Query("SHOW COLUMNS FROM " + Q(name), {}, cancel);
  if (!cols.ok()) return cols.status();
  std::string q = Q(name);
  // Generated columns take no values (the server computes them and refuses or drops a value
  // given for them), and invisible ones are left out of SELECT * and of an INSERT without a
  // column list. A table with either kind names its columns in the SELECT and the INSERT.
  std::string select = "SELECT * FROM " + q;
  std::string insert = "INSERT INTO " + q + " VALUES ";
  // n becomes the number of values each row must carry. Example: four columns with one STORED
  // GENERATED gives a three-name list, n = 3, and a SELECT that names those three.
  size_t n = cols->rows.size();
  {
    std::string list;
    bool named = false;
    n = 0;
    for (const db::Row& col : cols->rows) {
      // Column 0 of SHOW COLUMNS is the field name and column 5 is Extra, which holds the
      // generated and invisible flags.
      if (col.size() < 6) return Status::Error("sql: unexpected columns in SHOW COLUMNS");
      auto field = db::ScanText(col[0]);
      if (!field.ok()) return field.status();
      auto extra = db::ScanText(col[5]);
      if (!extra.ok()) return extra.status();
      if (extra->find("VIRTUAL GENERATED") != std::string::npos ||
          extra->find("STORED GENERATED") != std::string::npos) {
        named = true;
        continue;
      }
      if (extra->find("INVISIBLE") != std::string::npos) named = true;
      // The post-increment puts a comma before every name except the first.
      if (n++) list.push_back(',');
      list += Q(*field);
    }
    if (named) {
      select = "SELECT " + list + " FROM " + q;
      insert = "INSERT INTO " + q + " (" + list + ") VALUES ";
    } else {
      // Here no column was skipped, so the full column count matches both SELECT * and the INSERT
      // without a column list.
      n = cols->rows.size();
    }
  }

  out.Append("--\n-- Dumping data for table " + q + "\n--\n\n");
  out.Append("LOCK TABLES " + q + " WRITE;\n");
  out.Append("/*!40000 ALTER TABLE " + q + " DISABLE KEYS */;\n");

  auto zone = conn->Query("SELECT @@session.time_zone", {}, cancel);
  if (!zone.ok()) return zone.status();
  // If the zone cannot be read, "SYSTEM" is what gets restored.
  std::string saved_zone = "SYSTEM";
  if (!zone->rows.empty() && !zone->rows[0].empty()) {
    auto z = db::ScanText(zone->rows[0][0]);
    if (z.ok()) saved_zone = *z;
  }
  if (auto st = conn->Exec("SET time_zone = '+00:00'", {}, cancel); !st.ok()) return st.status();

  // Counts the bytes of the open INSERT, from its "INSERT INTO" to its last row.
  size_t statement_bytes = 0;  // 0: no INSERT statement open
  db::RowHandler handler;
  // Rows are written straight into out.buffer(), and out.Appended() is called after each one.
  handler.row = [&](db::Row&& row) -> Status {
    if (row.size() != n) {
      return Status::Error("sql: expected " + std::to_string(n) + " destination arguments, not " +
                           std::to_string(row.size()));
    }
    std::string& buf = out.buffer();
    size_t before = buf.size();
    if (statement_bytes == 0) {
      buf.append(insert);
    } else {
      buf.push_back(',');
    }
    buf.push_back('(');
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) buf.push_back(',');
      AppendMySQLValue(&buf, row[i]);
    }
    buf.push_back(')');
    statement_bytes += buf.size() - before;
    // The row that crosses the limit stays in its statement. Example: at 1,048,000 bytes, a
    // 1,000-byte row makes 1,049,000, which is over 1,048,576, so ";\n" closes the statement and
    // the next row starts a new INSERT.
    if (statement_bytes > kInsertStatementBytes) {
      buf.append(";\n");
      statement_bytes = 0;
    }
    out.Appended();
    return Status::Ok();
  };
  Status read = conn->QueryEach(select, {}, handler, cancel);
  // Restore the zone even when the read failed; a connection that cannot is closed by the pool.
  std::string restore;
  // Doubles quotes and backslashes so the saved zone fits inside a single-quoted literal; "+08:00"
  // passes unchanged.
  for (char c : saved_zone) {
    if (c == '\'' || c == '\\') restore.push_back(c);
    restore.push_back(c);
  }
  auto reset = conn->Exec("SET time_zone = '" + restore + "'");
  // A read error is reported ahead of a reset error.
  if (!read.ok()) return read;
  if (!reset.ok()) return reset.status();
  // Closes an INSERT that is still open after the last row.
  if (statement_bytes > 0) out.Append(";\n");

  out.Append("/*!40000 ALTER TABLE " + q + " ENABLE KEYS */;\n");
  out.Append("UNLOCK TABLES;\n\n");
  return out.Flush();
}

}  // namespace

void AppendMySQLValue(std::string* out, const db::Value& v) {
  switch (v.kind()) {
    case db::Value::Kind::kNull:
      out->append("NULL");
      return;
    case db::Value::Kind::kBool:
      out->push_back(v.bool_value() ? '1' : '0');
      return;
    case db::Value::Kind::kTime:
      out->push_back('\'');
      AppendClockTime(out, v.time_value());
      out->push_back('\'');
      return;
    case db::Value::Kind::kText:
    case db::Value::Kind::kBytes: {
      const std::string& s = v.str();
      // Reserves for the unescaped size; escapes grow the string further.
      out->reserve(out->size() + s.size() + 2);
      out->push_back('\'');
      for (char c : s) {
        switch (c) {
          case '\'':
            out->append("''");
            break;
          case '\\':
            out->append("\\\\");
            break;
          case '\0':
            out->append("\\0");
            break;
          case '\r':
            out->append("\\r");
            break;
          case '\x1a':
            out->append("\\Z");
            break;
          default:
            out->push_back(c);
        }
      }
      out->push_back('\'');
      return;
    }
    case db::Value::Kind::kInt:
    case db::Value::Kind::kUint:
    case db::Value::Kind::kFloat:
      AppendNumber(out, v);
      return;
  }
}

common::Result<std::vector<DumpObject>> GetTableObjects(db::Handle& h, const std::string& node_name,
                                                        const std::string& node_type) {
  // A view or table node gives one object without a query. Any other node type lists every table
  // and view that SHOW FULL TABLES returns, and only the type "VIEW" marks a view.
  if (node_type == "view") return std::vector<DumpObject>{{node_name, true}};
  if (node_type == "table") return std::vector<DumpObject>{{node_name, false}};
  std::vector<DumpObject> objects;
  db::RowHandler handler;
  handler.row = [&](db::Row&& row) -> Status {
    if (row.size() < 2) return Status::Error("sql: unexpected columns in SHOW FULL TABLES");
    auto name = db::ScanText(row[0]);
    if (!name.ok()) return name.status();
    auto type = db::ScanText(row[1]);
    if (!type.ok()) return type.status();
    objects.push_back({std::move(*name), *type == "VIEW"});
    return Status::Ok();
  };
  if (Status st = h.QueryEach("SHOW FULL TABLES", {}, handler); !st.ok()) return st;
  return objects;
}

// Saves the session's settings in @OLD_ variables, then sets utf8mb4, time zone +00:00 and a SQL
// mode, and turns off unique checks, foreign key checks and notes; the footer sets them back. The
// zone here matches the one DumpTableData reads in.
void WriteMySQLDumpHeader(Spool& out, const std::string& name) {
  out.Append("-- MySQL dump by QuillmereDB (");
  out.Append(kProductAddress);
  out.Append(") \n--\n-- Host: localhost    Database: " + name +
             "\n-- ------------------------------------------------------\n"
             "-- Server version\t1.0.0\n\n"
             "/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
             "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;\n"
             "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;\n"
             "/*!50503 SET NAMES utf8mb4 */;\n"
             "/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\n"
             "/*!40103 SET TIME_ZONE='+00:00' */;\n"
             "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
             "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n"
             "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO' */;\n"
             "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n\n");
}

void WriteMySQLDumpFooter(Spool& out) {
  out.Append(
      "/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\n\n"
      "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n"
      "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"
      "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n"
      "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n"
      "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;\n"
      "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;\n"
      "/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;\n\n"
      "-- Dump completed on " +
      NowDumpStamp() + "\n");
}

// Objects are written in the order GetTableObjects returns them, views included, with a connection
// acquired for each.
Status ExportMySQLDDL(db::Handle& h, const std::string& node_name, const std::string& node_type,
                      Spool& out) {
  WriteMySQLDumpHeader(out, node_name);
  auto objects = GetTableObjects(h, node_name, node_type);
  if (!objects.ok()) return objects.status();
  for (const DumpObject& o : *objects) {
    auto conn = h.Acquire();
    if (!conn.ok()) return conn.status();
    auto create = DumpCreateStatement(*conn, o.name, o.is_view, nullptr);
    if (!create.ok()) return create.status();
    WriteStructureSection(out, o.name, o.is_view, *create);
  }
  WriteMySQLDumpFooter(out);
  return out.Flush();
}

Status ExportMySQLData(db::Handle& h, const std::string& node_name, const std::string& node_type,
                       Spool& out) {
  WriteMySQLDumpHeader(out, node_name);
  auto objects = GetTableObjects(h, node_name, node_type);
  if (!objects.ok()) return objects.status();
  std::vector<std::string> tables;
  for (const DumpObject& o : *objects) {
    // Views take no part in a data export, neither their rows nor their structure.
    if (!o.is_view) tables.push_back(o.name);
  }

  // Each task takes the next table, writes its section to a file of its own and reports; the
  // sections are joined in table order once all are in. The first failure cancels the rest.
  struct Section {
    std::unique_ptr<Spool> text;
    Status status;
    bool done = false;
  };
  // Indexed like tables, so joining the sections in index order keeps the table order.
  std::vector<Section> sections(tables.size());
  std::mutex mu;
  std::condition_variable cv;
  size_t next = 0;
  db::CancelToken cancel;
  // The mutex is held only to take an index. A worker stops once the tables run out or the token
  // is cancelled.
  auto task = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (next >= tables.size() || cancel.cancelled()) return;
        i = next++;
      }
      // Each Section is built locally and moved in under mu, so the waiting thread sees done and
      // status only under the lock.
      Section s;
      auto spool = Spool::Create();
      if (spool.ok()) {
        s.text = std::move(*spool);
        s.status = DumpTableData(h, tables[i], *s.text, &cancel);
      } else {
        s.status = spool.status();
      }
      s.done = true;
      std::lock_guard<std::mutex> lock(mu);
      sections[i] = std::move(s);
      cv.notify_all();
    }
  };
  std::vector<std::thread> workers;
  // Starts min(table count, kTableTasks) workers. With no tables there are none, and the wait loop
  // ends at once since seen == 0.
  for (size_t k = 0; k < tables.size() && k < kTableTasks; ++k) workers.emplace_back(task);

  Status failure;
  {
    std::unique_lock<std::mutex> lock(mu);
    // counted keeps a section from being counted twice across wake-ups.
    size_t seen = 0;
    std::vector<bool> counted(tables.size(), false);
    for (;;) {
      for (size_t i = 0; i < tables.size(); ++i) {
        if (!sections[i].done || counted[i]) continue;
        counted[i] = true;
        ++seen;
        if (!sections[i].status.ok() && failure.ok()) {
          failure =
              Status::Error("处理表 " + tables[i] + " 时出错: " + sections[i].status.message());
        }
      }
      if (seen == tables.size() || !failure.ok()) break;
      // A spurious wake-up only causes another scan.
      cv.wait(lock);
    }
  }
  // Cancelling stops workers from taking new tables, and the token passed to their queries reaches
  // the table in progress. The join must finish before returning, because the workers capture
  // these locals by reference.
  if (!failure.ok()) cancel.Cancel();
  for (std::thread& w : workers) w.join();
  if (!failure.ok()) return failure;

  for (Section& s : sections) {
    // s.text is set here: a Spool that failed to be created gives a failed status, and that case
    // returns above.
    if (Status st = out.AppendSpool(*s.text); !st.ok()) return st;
  }
  WriteMySQLDumpFooter(out);
  return out.Flush();
}

}  // namespace dump
