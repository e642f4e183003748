// The MySQL dump writer: a database, or one table or view of it, as the text of an SQL dump in the
// layout of the usual MySQL dump tools. ExportMySQLDDL writes the structure only,
// ExportMySQLData structure and rows. Both write to a Spool; on failure the spool holds an
// unfinished text that the caller throws away.
//
// Identifiers are backtick-quoted with embedded backticks doubled (written `t` below).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "db/handle.h"
#include "dump/spool.h"

namespace dump {

// An object of a MySQL dump: a table or a view.
struct DumpObject {
  std::string name;
  bool is_view = false;
};

// Header, the structure section of every object in order, footer. The first failure is returned
// unchanged.
common::Status ExportMySQLDDL(db::Handle& h, const std::string& node_name,
                              const std::string& node_type, Spool& out);

// Header, a structure-and-rows section per table (views are left out), footer. Tables are read
// by at most three tasks at once, each on a connection of its own, and their sections are written
// in object order. A task's failure ends the export with "处理表 <name> 时出错: <failure>".
common::Status ExportMySQLData(db::Handle& h, const std::string& node_name,
                               const std::string& node_type, Spool& out);

// Node type "view" or "table": that single object; anything else: every row of SHOW FULL TABLES
// in the order returned, a view exactly when the second column is "VIEW".
common::Result<std::vector<DumpObject>> GetTableObjects(db::Handle& h, const std::string& node_name,
                                                        const std::string& node_type);

void WriteMySQLDumpHeader(Spool& out, const std::string& name);
void WriteMySQLDumpFooter(Spool& out);

// Appends v as a value of an INSERT row: NULL, 1/0 for booleans, plain decimal numbers, and
// quoted text in which ' and \ are doubled and NUL, CR and Ctrl-Z are written \0, \r and \Z (so
// that the mysql command-line client passes every byte through); other bytes are unchanged.
void AppendMySQLValue(std::string* out, const db::Value& v);

}  // namespace dump
