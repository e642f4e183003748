#include "routes.h"

#include "connection/handlers.h"
#include "preview/handlers.h"
#include "preview/request.h"
#include "store/handlers.h"
#include "update/handlers.h"

namespace app {
namespace {

constexpr char kApiGroup[] = "/api";
constexpr char kPreviewGroup[] = "/api/sql-preview";
// Preview requests describe one edit; their bodies are capped far below the default.
constexpr size_t kPreviewBody = preview::kMaxPreviewBody;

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
  };
  return kRoutes;
}

}  // namespace app
