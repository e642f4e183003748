// The dump writers' value rendering and fixed texts, and the import's statement reader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dump/import.h"
#include "dump/mysql_dump.h"
#include "dump/pg_dump.h"
#include "dump/spool.h"

namespace dump {
namespace {

// Builds 2024-03-09 17:05:07 with the given nanoseconds and UTC offset in seconds; every time case
// below renders this moment.
db::TimeValue Time(int nanos, int offset) {
  db::TimeValue t;
  t.year = 2024;
  t.month = 3;
  t.day = 9;
  t.hour = 17;
  t.minute = 5;
  t.second = 7;
  t.nanos = nanos;
  t.offset_seconds = offset;
  return t;
}

// Each value is rendered by both dialects. The PostgreSQL writer gets false as its last argument
// in every case except the zoned one at the end, where true makes it append the offset.
TEST(DumpValues, MySQLAndPostgreSQLRendering) {
  struct Case {
    const char* name;
    db::Value value;
    std::string mysql, pg;
  };
  // The cases show where the dialects differ. MySQL writes booleans as 1/0, doubles backslashes,
  // escapes \r, NUL and Ctrl-Z, and drops fractional seconds. PostgreSQL writes true/false and
  // quotes NaN. It uses E'' only when a backslash is present, keeps raw line breaks, writes bytes
  // as '\x' hex and keeps .12 seconds.
  const Case cases[] = {
      {"null", db::Value(), "NULL", "NULL"},
      {"true", db::Value(true), "1", "true"},
      {"false", db::Value(false), "0", "false"},
      {"negative", db::Value(-42), "-42", "-42"},
      {"big unsigned", db::Value(18446744073709551615ULL), "18446744073709551615",
       "18446744073709551615"},
      {"float exponent", db::Value(1.5e6), "1.5e+06", "1.5e+06"},
      {"small float", db::Value(0.0001), "0.0001", "0.0001"},
      {"tiny float", db::Value(1e-5), "1e-05", "1e-05"},
      {"nan", db::Value(std::nan("")), "NaN", "'NaN'"},
      {"text", db::Value("it's a \\ test"), "'it''s a \\\\ test'", "E'it''s a \\\\ test'"},
      {"plain text", db::Value("a'b"), "'a''b'", "'a''b'"},
      {"line breaks", db::Value("a\r\nb\n"), "'a\\r\nb\n'", "'a\r\nb\n'"},
      {"nul and ctrl-z", db::Value::Bytes(std::string("\0\x1a\xff", 3)), "'\\0\\Z\xff'",
       "'\\x001aff'"},
      {"time", db::Value(Time(0, 0)), "'2024-03-09 17:05:07'", "'2024-03-09 17:05:07'"},
      {"time with fraction", db::Value(Time(120000000, 0)), "'2024-03-09 17:05:07'",
       "'2024-03-09 17:05:07.12'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string my, pg;
    AppendMySQLValue(&my, c.value);
    AppendPostgreSQLValue(&pg, c.value, false);
    EXPECT_EQ(my, c.mysql);
    EXPECT_EQ(pg, c.pg);
  }
  std::string zoned;
  // An offset of -19800 s prints as -05:30:00, with hours, minutes and seconds.
  AppendPostgreSQLValue(&zoned, db::Value(Time(0, -(5 * 3600 + 30 * 60))), true);
  EXPECT_EQ(zoned, "'2024-03-09 17:05:07-05:30:00'");
}

// The spool collects the MySQL header, the PostgreSQL header and the footer in that order. The
// whole text is compared byte for byte, including the trailing space on the first line and the
// blank lines between parts.
TEST(DumpText, HeadersAndFootersAreExact) {
  auto spool = Spool::Create();
  ASSERT_TRUE(spool.ok());
  WriteMySQLDumpHeader(**spool, "shop");
  WritePostgreSQLDumpHeader(**spool, "sales");
  WritePostgreSQLDumpFooter(**spool);
  auto text = (*spool)->ReadAll();
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text,
            "-- MySQL dump by QuillmereDB (https://quillmeredb.example) \n"
            "--\n"
            "-- Host: localhost    Database: shop\n"
            "-- ------------------------------------------------------\n"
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
            "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n\n"
            "-- PostgreSQL database dump by QuillmereDB (https://quillmeredb.example)\n"
            "--\n"
            "-- Database: sales\n"
            "-- ------------------------------------------------------\n"
            "-- Server version\t1.0.0\n\n"
            "SET statement_timeout = 0;\n"
            "SET lock_timeout = 0;\n"
            "SET client_encoding = 'UTF8';\n"
            "SET standard_conforming_strings = on;\n"
            "SET check_function_bodies = false;\n"
            "SET client_min_messages = warning;\n"
            "SET row_security = off;\n\n"
            "\n--\n-- PostgreSQL database dump complete\n--\n\n");
}

// Writes text to an unnamed temporary file and returns its descriptor, positioned at the start.
int TempFile(const std::string& text) {
  auto spool = Spool::Create();
  EXPECT_TRUE(spool.ok());
  (*spool)->Append(text);
  EXPECT_TRUE((*spool)->Flush().ok());
  // dup gives the caller a descriptor of its own, which it must close. The duplicate shares the
  // file offset that Append and Flush left at the end, hence the rewind below.
  int fd = dup((*spool)->fd());
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Runs the statement reader over text and collects each batch it hands to the callback.
// batch_bytes is the budget per batch, and read_bytes is the reader's chunk size, 4 MiB by
// default.
std::vector<std::string> Batches(const std::string& text, size_t batch_bytes, bool drop,
                                 size_t read_bytes = 4 << 20) {
  int fd = TempFile(text);
  std::vector<std::string> out;
  // The callback copies each view into a string, since the view is only known to be valid during
  // the call.
  common::Status st = ForEachStatementBatch(
      fd, batch_bytes, drop,
      [&](std::string_view b) {
        out.emplace_back(b);
        return common::Status::Ok();
      },
      read_bytes);
  close(fd);
  EXPECT_TRUE(st.ok());
  return out;
}

TEST(StatementBatches, CutOnlyBetweenStatementsAndKeepTheFileText) {
  struct Case {
    const char* name;
    std::string text;
    size_t batch_bytes;
    bool drop;
    std::vector<std::string> want;
  };
  // With budget 12, "SELECT 1; SELECT 2" would take 18 bytes, so each statement becomes its own
  // batch, with leading space trimmed and the cut ';' removed. With budget 10, the 19-byte
  // dollar-quoted statement still goes out whole. With drop set, backslash lines between
  // statements vanish, but the one inside a quoted string stays.
  const Case cases[] = {
      {"one batch keeps separators and comments",
       "SELECT 1;\n-- c\nSELECT ';';\n",
       1000,
       false,
       {"SELECT 1;\n-- c\nSELECT ';'"}},
      {"cut at the budget",
       "SELECT 1; SELECT 2; SELECT 3;",
       12,
       false,
       {"SELECT 1", "SELECT 2", "SELECT 3"}},
      {"dollar quotes and quotes",
       "DO $$ BEGIN; END $$; SELECT 'a;b'",
       10,
       false,
       {"DO $$ BEGIN; END $$", "SELECT 'a;b'"}},
      {"psql commands dropped ahead of statements only",
       "--\n\\restrict k1\n\nSET a = 1;\nINSERT INTO t VALUES ('x\n\\restrict kept');\n"
       "--\n\\unrestrict k1\n",
       1000,
       true,
       {"--\n\nSET a = 1;\nINSERT INTO t VALUES ('x\n\\restrict kept');\n--\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Batches(c.text, c.batch_bytes, c.drop), c.want);
  }
}

TEST(StatementBatches, LargeFileReadInChunksYieldsEveryStatementOnce) {
  // Many times the reader's chunk, with statements that straddle chunk ends, a quoted ';' and one
  // statement longer than a chunk.
  std::string text = "INSERT INTO t VALUES ('" + std::string(5000, 'x') + "');\n";
  // Numbered statements are appended until the text reaches 200 KiB, which is over 200 reads of
  // 1000 bytes.
  int n = 0;
  while (text.size() < (200u << 10)) {
    text += "INSERT INTO t VALUES (" + std::to_string(n++) + ", 'a;b''c', $x$;$x$);\n";
  }
  // Each batch must hold at most 8 KiB. Rejoining the batches with the ";\n" removed at each cut
  // must rebuild the file exactly, so no statement is lost, doubled or altered.
  std::vector<std::string> batches = Batches(text, 8 << 10, false, 1000);
  std::string joined;
  for (const std::string& b : batches) {
    EXPECT_LE(b.size(), 8u << 10);
    joined += b + ";\n";
  }
  EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace dump
