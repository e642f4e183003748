import { shallowReactive, type Component } from 'vue'

// Screens the workspace opens by name from its tree menus and tab toolbar. Each is a dialog
// component taking its visibility as v-model, the props below, and emitting `done` when it
// changed something the tree shows (the workspace then reloads the tree).
export type WorkspaceDialogName =
  | 'createDatabase' // props: connection
  | 'createTable' // props: connection, database, schema
  | 'editStructure' // props: connection, database, schema, table
  | 'viewStructure' // props: connection, database, schema, table
  | 'importData' // props: connection, database, schema, node
  | 'exportDump' // props: connection, database, schema, node, exportType ("data" | "ddl")
  | 'exportCsv' // props: connection, tab (its sql, database, schema)

export const workspaceDialogs = shallowReactive<Partial<Record<WorkspaceDialogName, Component>>>({})

export function registerWorkspaceDialog(name: WorkspaceDialogName, c: Component) {
  workspaceDialogs[name] = c
}
