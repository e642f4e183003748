/*
 * Assembles the single route table the web server is given at start. Each entry names a group
 * prefix, a path, the handler, a route name and, where given, a body limit. The vector is a
 * function-local static, so it is built on the first call and every later call returns the same
 * object. The entries fall into three groups: general API calls, SQL previews and query history.
 */
#include "routes.h"

#include "catalog/handlers.h"
#include "connection/handlers.h"
#include "dump/handlers.h"
#include "preview/handlers.h"
#include "preview/request.h"
#include "sqlexec/handlers.h"
#include "store/handlers.h"
#include "update/handlers.h"

namespace app {
namespace {

// Each prefix is shared by every entry of its group, so changing one moves all of that group's
// routes.
constexpr char kApiGroup[] = "/api";
// Every preview route carries kPreviewBody, the same cap the preview request decoder uses, in
// place of the default limit.
constexpr char kPreviewGroup[] = "/api/sql-preview";
// Preview requests describe one edit; their bodies are capped far below the default.
constexpr size_t kPreviewBody = preview::kMaxPreviewBody;
constexpr char kHistoryGroup[] = "/api/query-history";

}  // namespace

const std::vector<http::Route>& RouteTable() {
  // Initialising a function-local static is thread-safe in C++, so concurrent first calls still
  // build the table once. Entries that stop after the name leave the remaining http::Route fields
  // at their defaults. The import entry leaves the ordinary handler slot null and passes its
  // handler in the field after the body limit. Because the fields are positional,
  // http::kDefaultBodyLimit has to be written out there to reach that field.
  static const std::vector<http::Route> kRoutes = {
      // /api
      {kApiGroup, "/check-version", update::HandleCheckVersion, "CheckVersion"},
      {kApiGroup, "/test-connection", connection::HandleTestConnection, "TestConnection"},
      {kApiGroup, "/connect", connection::HandleConnectDatabase, "ConnectDatabase"},
      {kApiGroup, "/connection-history", store::HandleGetConnectionHistory, "GetConnectionHistory"},
      {kApiGroup, "/connection-history/delete", store::HandleDeleteConnectionHistory,
       "DeleteConnectionHistory"},
      {kApiGroup, "/user-databases", catalog::HandleGetUserDatabases, "GetUserDatabases"},
      {kApiGroup, "/databases", catalog::HandleGetDatabases, "GetDatabases"},
      {kApiGroup, "/create-database", catalog::HandleCreateDatabase, "CreateDatabase"},
      {kApiGroup, "/use-database", connection::HandleUseDatabase, "UseDatabase"},
      {kApiGroup, "/database-structure", catalog::HandleGetDatabaseStructure,
       "GetDatabaseStructure"},
      {kApiGroup, "/table-structure", catalog::HandleGetTableStructure, "GetTableStructure"},
      {kApiGroup, "/table-indexes", catalog::HandleGetTableIndexes, "GetTableIndexes"},
      {kApiGroup, "/index-operation", catalog::HandleExecuteIndexOperation,
       "ExecuteIndexOperation"},
      {kApiGroup, "/table-foreign-keys", catalog::HandleGetTableForeignKeys, "GetTableForeignKeys"},
      {kApiGroup, "/table-primary-key", catalog::HandleGetTablePrimaryKey, "GetTablePrimaryKey"},
      {kApiGroup, "/table-comment", catalog::HandleGetTableComment, "GetTableComment"},
      {kApiGroup, "/database-collations", catalog::HandleGetDatabaseCollations,
       "GetDatabaseCollations"},
      {kApiGroup, "/execute-sql", sqlexec::HandleExecuteSQL, "ExecuteSQL"},
      {kApiGroup, "/execute-real", sqlexec::HandleExecuteSQLReal, "ExecuteSQLReal"},
      {kApiGroup, "/export-data", sqlexec::HandleExportData, "ExportData"},
      {kApiGroup, "/data-type", catalog::HandleDataType, "DataType"},
      {kApiGroup, "/import", nullptr, "ImportDatabase", http::kDefaultBodyLimit,
       dump::HandleImportDatabase},
      {kApiGroup, "/export", dump::HandleExportDatabase, "ExportDatabase"},
      // /api/sql-preview
      {kPreviewGroup, "/row-insert", preview::HandlePreviewRowInsert, "PreviewRowInsert",
       kPreviewBody},
      {kPreviewGroup, "/row-update", preview::HandlePreviewRowUpdate, "PreviewRowUpdate",
       kPreviewBody},
      {kPreviewGroup, "/row-delete", preview::HandlePreviewRowDelete, "PreviewRowDelete",
       kPreviewBody},
      {kPreviewGroup, "/object", preview::HandlePreviewObject, "PreviewObject", kPreviewBody},
      {kPreviewGroup, "/indexes", preview::HandlePreviewIndexes, "PreviewIndexes", kPreviewBody},
      {kPreviewGroup, "/foreign-keys", preview::HandlePreviewForeignKeys, "PreviewForeignKeys",
       kPreviewBody},
      {kPreviewGroup, "/table-create", preview::HandlePreviewCreateTable, "PreviewCreateTable",
       kPreviewBody},
      {kPreviewGroup, "/table-alter", preview::HandlePreviewAlterTable, "PreviewAlterTable",
       kPreviewBody},
      {kPreviewGroup, "/table-info", preview::HandlePreviewTableInfo, "PreviewTableInfo",
       kPreviewBody},
      // /api/query-history
      {kHistoryGroup, "/list", store::HandleListQueryHistory, "ListQueryHistory"},
      {kHistoryGroup, "/config", store::HandleGetQueryHistoryConfig, "GetQueryHistoryConfig"},
      {kHistoryGroup, "/config/save", store::HandleSaveQueryHistoryConfig,
       "SaveQueryHistoryConfig"},
      {kHistoryGroup, "/clear", store::HandleClearQueryHistory, "ClearQueryHistory"},
  };
  // The returned reference stays valid for the life of the process.
  return kRoutes;
}

}  // namespace app
