// The PostgreSQL dump writer: the tables and views of the connection's current schema, or one of
// them, as the text of an SQL dump. ExportPostgreSQLDDL writes the structure only,
// ExportPostgreSQLData structure and rows. Every CREATE and ALTER statement is assembled from the
// catalogue; tables are handled one after the other. On failure the spool holds an unfinished
// text that the caller throws away.
#pragma once

#include <string>
#include <vector>

#include "common/status.h"
#include "db/handle.h"
#include "dump/spool.h"

namespace dump {

common::Status ExportPostgreSQLDDL(db::Handle& h, const std::string& node_name,
                                   const std::string& node_type, Spool& out);
common::Status ExportPostgreSQLData(db::Handle& h, const std::string& node_name,
                                    const std::string& node_type, Spool& out);

// Node type "table" or "view": the node name alone; otherwise every table and view of the
// current schema in name order.
common::Result<std::vector<std::string>> GetPostgreSQLTableNames(db::Handle& h,
                                                                 const std::string& node_name,
                                                                 const std::string& node_type);

void WritePostgreSQLDumpHeader(Spool& out, const std::string& name);
void WritePostgreSQLDumpFooter(Spool& out);

// Appends v as a value of an INSERT statement: NULL, true/false, plain decimal numbers (NaN and
// the infinities quoted), date-times as quoted clock time (with the fraction when there is one,
// and with the offset when with_zone), byte strings as '\x…' hex literals, text quoted with '
// doubled; a text holding a backslash as an escape string E'…' with the backslash doubled.
void AppendPostgreSQLValue(std::string* out, const db::Value& v, bool with_zone);

}  // namespace dump
