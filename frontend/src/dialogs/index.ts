import CreateDatabaseDialog from './CreateDatabaseDialog.vue'
import CreateTableDialog from './CreateTableDialog.vue'
import EditTableDialog from './EditTableDialog.vue'
import ExportCsvDialog from './ExportCsvDialog.vue'
import ExportDumpDialog from './ExportDumpDialog.vue'
import ImportDialog from './ImportDialog.vue'
import TableStructureDialog from './TableStructureDialog.vue'
import { registerWorkspaceDialog } from './registry'

// The screens the workspace opens from its tree menus and tab toolbar.
registerWorkspaceDialog('createDatabase', CreateDatabaseDialog)
registerWorkspaceDialog('createTable', CreateTableDialog)
registerWorkspaceDialog('editStructure', EditTableDialog)
registerWorkspaceDialog('viewStructure', TableStructureDialog)
registerWorkspaceDialog('importData', ImportDialog)
registerWorkspaceDialog('exportDump', ExportDumpDialog)
registerWorkspaceDialog('exportCsv', ExportCsvDialog)
