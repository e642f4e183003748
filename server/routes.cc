#include "routes.h"

#include "connection/handlers.h"
#include "dump/handlers.h"
#include "preview/handlers.h"
#include "store/handlers.h"
#include "update/handlers.h"

namespace app {
namespace {

constexpr char kApiGroup[] = "/api";
constexpr char kPreviewGroup[] = "/api/sql-preview";

}  // namespace

const std::vector<http::Route>& RouteTable() {
  static const std::vector<http::Route> kRoutes = {
      // /api
      {kApiGroup, "/check-version", update::HandleCheckVersion, "CheckVersion"},
      {kApiGroup, "/test-connection", connection::HandleTestConnection, "TestConnection"},
      {kApiGroup, "/connect", connection::HandleConnectDatabase, "ConnectDatabase"},
      {kApiGroup, "/connection-history", store::HandleGetConnectionHistory, "GetConnectionHistory"},
      {kApiGroup, "/connection-history/delete", store::HandleDeleteConnectionHistory,
       "DeleteConnectionHistory"},
      {kApiGroup, "/use-database", connection::HandleUseDatabase, "UseDatabase"},
      {kApiGroup, "/export", dump::HandleExportDatabase, "ExportDatabase"},
      {kApiGroup, "/import", nullptr, "ImportDatabase", dump::HandleImportDatabase},
      // /api/sql-preview
      {kPreviewGroup, "/row-insert", preview::HandlePreviewRowInsert, "PreviewRowInsert"},
      {kPreviewGroup, "/row-update", preview::HandlePreviewRowUpdate, "PreviewRowUpdate"},
      {kPreviewGroup, "/row-delete", preview::HandlePreviewRowDelete, "PreviewRowDelete"},
      {kPreviewGroup, "/object", preview::HandlePreviewObject, "PreviewObject"},
      {kPreviewGroup, "/indexes", preview::HandlePreviewIndexes, "PreviewIndexes"},
      {kPreviewGroup, "/foreign-keys", preview::HandlePreviewForeignKeys, "PreviewForeignKeys"},
      {kPreviewGroup, "/table-create", preview::HandlePreviewCreateTable, "PreviewCreateTable"},
      {kPreviewGroup, "/table-alter", preview::HandlePreviewAlterTable, "PreviewAlterTable"},
      {kPreviewGroup, "/table-info", preview::HandlePreviewTableInfo, "PreviewTableInfo"},
  };
  return kRoutes;
}

}  // namespace app
