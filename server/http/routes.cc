// The one file that lists every API route, in registration order.
#include "http/routes.h"

#include "preview/handlers.h"

namespace http {

const std::vector<Route>& RouteTable() {
  // The function-local static is built once, on the first call, and every later call returns the
  // same vector. Each entry's full path is its group followed by its path, so kPreviewGroup plus
  // "/row-insert" gives "/api/sql-preview/row-insert". Entry order is the registration order.
  static const std::vector<Route> kRoutes = {
      // /api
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
      // /api/query-history
  };
  return kRoutes;
}

}  // namespace http
