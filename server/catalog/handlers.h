// The catalog endpoints: database lists and object trees, table details and index operations,
// database creation, collations and the column-type catalog.
#pragma once

#include "http/reply.h"

namespace catalog {

// POST /api/databases: the databases behind the pooled connection (MySQL without the system
// databases; PostgreSQL the connected one; SQLite the file).
void HandleGetDatabases(const http::Request& req, http::Response& res);
// POST /api/user-databases: the databases reachable with connection-form values, on a handle
// (and tunnel) of its own.
void HandleGetUserDatabases(const http::Request& req, http::Response& res);
// POST /api/database-structure: the object tree of the request's database.
void HandleGetDatabaseStructure(const http::Request& req, http::Response& res);

// POST /api/table-structure, /api/table-indexes, /api/table-foreign-keys,
// /api/table-primary-key, /api/table-comment: one table's details.
void HandleGetTableStructure(const http::Request& req, http::Response& res);
void HandleGetTableIndexes(const http::Request& req, http::Response& res);
void HandleGetTableForeignKeys(const http::Request& req, http::Response& res);
void HandleGetTablePrimaryKey(const http::Request& req, http::Response& res);
void HandleGetTableComment(const http::Request& req, http::Response& res);
// POST /api/index-operation: enable, disable or rebuild one index.
void HandleExecuteIndexOperation(const http::Request& req, http::Response& res);

// POST /api/create-database, /api/database-collations: on a handle of their own.
void HandleCreateDatabase(const http::Request& req, http::Response& res);
void HandleGetDatabaseCollations(const http::Request& req, http::Response& res);
// POST /api/data-type: the column types of the kind, for the connection's server version.
void HandleDataType(const http::Request& req, http::Response& res);

}  // namespace catalog
