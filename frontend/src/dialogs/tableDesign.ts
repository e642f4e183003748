// The table designer's form model: column, index and foreign-key rows, and the request bodies
// the designer sends to the preview endpoints. Nothing here builds SQL; the server does.

// One column of the design. `originalName` is the column's name when it was loaded from the
// table; rows added in the dialog have none.
export interface ColumnRow {
  name: string
  type: string
  length: string
  primaryKey: boolean
  unique: boolean
  notNull: boolean
  autoIncrement: boolean
  defaultValue: string | null
  comment: string
  originalName?: string
}

// A column as the previews receive it: the row without its bookkeeping.
export type ColumnDefinition = Omit<ColumnRow, 'originalName'>

export type ColumnChange =
  | { action: 'add'; column: ColumnDefinition }
  | { action: 'rename'; originalName: string; original: ColumnDefinition; column: ColumnDefinition }
  | { action: 'alter'; original: ColumnDefinition; column: ColumnDefinition }
  | { action: 'drop'; originalName: string }

export interface DataTypeInfo {
  key: string
  info: { zh: string; en: string }
}

// One element of the table-structure answer.
export interface ColumnInfo {
  column_name: string
  column_type: string
  column_modifiers?: string[]
  column_length: string
  is_primary_key: number
  is_unique: number
  is_not_null: number
  is_auto_increment: number
  default_value: string | null
  comment: string
}

export interface IndexEntry {
  name: string
  columns: string[]
  status: string
  size: string
  indexClass: string
  UNIQUE?: boolean
  IndexType: string
}

export interface ForeignKeyInfo {
  name: string
  columns: string[]
  reference_schema?: string
  reference_table: string
  reference_columns: string[]
  on_delete: string
  on_update: string
}

export interface IndexRow {
  name: string
  columns: string[]
  unique: boolean
  status: string
}

export interface ForeignKeyRow {
  name: string
  columns: string
  referenceTable: string
  referenceSchema: string
  referenceTableKey: string
  referenceColumns: string
  onDelete: string
  onUpdate: string
}

export const FOREIGN_KEY_ACTIONS = ['RESTRICT', 'CASCADE', 'SET NULL', 'NO ACTION'] as const

// Only these types may carry auto increment; the row's type is compared in upper case, whole.
const INTEGER_TYPES = new Set(['TINYINT', 'INT', 'MEDIUMINT', 'INTEGER', 'BIGINT', 'SMALLINT'])

export function isIntegerType(type: string): boolean {
  return INTEGER_TYPES.has(type.toUpperCase())
}

// The auto-increment box is open only to an integer primary-key column.
export function canAutoIncrement(row: Pick<ColumnRow, 'primaryKey' | 'type'>): boolean {
  return row.primaryKey && isIntegerType(row.type)
}

export function emptyColumnRow(type: string, defaultValue: string | null): ColumnRow {
  return {
    name: '',
    type,
    length: '',
    primaryKey: false,
    unique: false,
    notNull: false,
    autoIncrement: false,
    defaultValue,
    comment: '',
  }
}

const MYSQL_ESCAPES: Record<string, string> = { n: '\n', r: '\r', t: '\t', '0': '\0', Z: '\x1a' }

// The body of a quoted literal ('it''s' gives it's), or null when `text` is not exactly one
// such literal; MySQL also escapes with backslashes inside it.
function unquoteLiteral(text: string, backslashes: boolean): string | null {
  if (text.length < 2 || text[0] !== "'" || text[text.length - 1] !== "'") return null
  let out = ''
  for (let i = 1; i < text.length - 1; i++) {
    const ch = text[i]
    if (ch === "'") {
      if (text[i + 1] !== "'" || i + 1 === text.length - 1) return null
      out += "'"
      i++
    } else if (ch === '\\' && backslashes && i + 1 < text.length - 1) {
      const next = text[++i]
      out += MYSQL_ESCAPES[next] ?? next
    } else {
      out += ch
    }
  }
  return out
}

// The default a loaded column shows for editing. The catalogue reports defaults as SQL
// expressions: MariaDB writes text defaults as quoted literals, NULL for "no default" and
// current_timestamp() for CURRENT_TIMESTAMP; PostgreSQL adds a cast ('x'::character varying,
// NULL::text). The designer renders the edit field as a value again, so the literal's body is
// shown (else a saved 'x' would come back as '''x''' on the next change); any other expression
// is kept as it is.
export function editableDefault(text: string | null, dbType: string): string | null {
  if (text === null) return null
  if (dbType === 'mysql') {
    if (text === 'NULL') return null
    if (text.toLowerCase() === 'current_timestamp()') return 'CURRENT_TIMESTAMP'
    return unquoteLiteral(text, true) ?? text
  }
  if (dbType === 'postgresql') {
    const cast = text.match(/^(.*)::[a-z][a-z0-9_ ]*(\[\])?$/)
    const value = cast ? cast[1] : text
    if (cast && value === 'NULL') return null
    return unquoteLiteral(value, false) ?? text
  }
  return text
}

// A loaded column: the type is the base name followed by its modifiers (INT UNSIGNED). The
// server reports "0" for a column without a length; the row leaves the length empty then, or
// any change to the column would be written as INT(0).
export function columnRowFromInfo(c: ColumnInfo, dbType: string): ColumnRow {
  return {
    name: c.column_name,
    originalName: c.column_name,
    type: [c.column_type, ...(c.column_modifiers ?? [])].join(' '),
    length: c.column_length === '0' ? '' : c.column_length,
    primaryKey: c.is_primary_key === 1,
    unique: c.is_unique === 1,
    notNull: c.is_not_null === 1,
    autoIncrement: c.is_auto_increment === 1,
    defaultValue: editableDefault(c.default_value, dbType),
    comment: c.comment,
  }
}

export function columnDefinition(row: ColumnRow): ColumnDefinition {
  return {
    name: row.name,
    type: row.type,
    length: row.length,
    primaryKey: row.primaryKey,
    unique: row.unique,
    notNull: row.notNull,
    autoIncrement: row.autoIncrement,
    defaultValue: row.defaultValue,
    comment: row.comment,
  }
}

const isBlank = (s: string | null | undefined) => (s ?? '').trim() === ''

// A type-catalogue entry matches when its key or either description contains the typed
// text, ignoring case.
export function typeMatches(entry: DataTypeInfo, query: string): boolean {
  const q = query.toLowerCase()
  return [entry.key, entry.info.zh, entry.info.en].some((s) => s.toLowerCase().includes(q))
}

// The columns a new table is created with: rows with a name, a blank type replaced by the
// catalogue's default and an empty default value meaning "no default".
export function createTableColumns(rows: ColumnRow[], defaultType: string): ColumnDefinition[] {
  return rows
    .filter((r) => !isBlank(r.name))
    .map((r) => {
      const type = r.type.trim()
      return {
        ...columnDefinition(r),
        type: type === '' ? defaultType : type,
        defaultValue: r.defaultValue === '' ? null : r.defaultValue,
      }
    })
}

function sameColumn(a: ColumnDefinition, b: ColumnDefinition, skipName: boolean): boolean {
  return (
    (skipName || a.name === b.name) &&
    a.type === b.type &&
    a.length === b.length &&
    a.primaryKey === b.primaryKey &&
    a.unique === b.unique &&
    a.notNull === b.notNull &&
    a.autoIncrement === b.autoIncrement &&
    a.defaultValue === b.defaultValue &&
    a.comment === b.comment
  )
}

// The column changes that turn the loaded columns into the edited ones, in row order, drops
// last. A PostgreSQL rename cannot change anything else of the column, so a renamed column
// whose other attributes changed too gets an "alter" entry after its "rename".
export function columnChanges(
  original: ColumnRow[],
  current: ColumnRow[],
  dbType: string,
): ColumnChange[] {
  const changes: ColumnChange[] = []
  const byName = new Map(original.map((r) => [r.name, r]))
  for (const row of current) {
    if (isBlank(row.name) || isBlank(row.type)) continue
    const column = columnDefinition(row)
    const was = row.originalName === undefined ? undefined : byName.get(row.originalName)
    if (was === undefined) {
      changes.push({ action: 'add', column })
      continue
    }
    const before = columnDefinition(was)
    if (row.name !== row.originalName) {
      changes.push({ action: 'rename', originalName: was.name, original: before, column })
      if (dbType === 'postgresql' && !sameColumn(before, column, true)) {
        changes.push({ action: 'alter', original: before, column })
      }
    } else if (!sameColumn(before, column, false)) {
      changes.push({ action: 'alter', original: before, column })
    }
  }
  const claimed = new Set(current.map((r) => r.originalName))
  for (const row of original) {
    if (!claimed.has(row.name)) changes.push({ action: 'drop', originalName: row.name })
  }
  return changes
}

// Plain indexes only: unique, full-text and key-like indexes are not edited here.
export function indexRowsFromEntries(entries: IndexEntry[]): IndexRow[] {
  return entries
    .filter((e) => e.indexClass === 'NormalIndex')
    .map((e) => ({
      name: e.name,
      columns: [...e.columns],
      unique: e.UNIQUE ?? false,
      status: e.status || 'ENABLED',
    }))
}

export interface IndexDefinition {
  name: string
  columns: string[]
  unique: boolean
}

const indexDefinition = (r: IndexRow): IndexDefinition => ({
  name: r.name,
  columns: [...r.columns],
  unique: r.unique,
})

// The index lists for the preview: every loaded index, and the edited rows that are complete.
export function indexLists(original: IndexRow[], current: IndexRow[]) {
  return {
    original: original.map(indexDefinition),
    current: current.filter((r) => !isBlank(r.name) && r.columns.length > 0).map(indexDefinition),
  }
}

export function tableKey(schema: string, table: string): string {
  return `${schema}.${table}`
}

export function foreignKeyRowsFromInfo(keys: ForeignKeyInfo[], schema: string): ForeignKeyRow[] {
  return keys.map((k) => {
    const referenceSchema = k.reference_schema || schema || ''
    return {
      name: k.name,
      columns: k.columns[0] ?? '',
      referenceTable: k.reference_table,
      referenceSchema,
      referenceTableKey: tableKey(referenceSchema, k.reference_table),
      referenceColumns: k.reference_columns[0] ?? '',
      onDelete: k.on_delete,
      onUpdate: k.on_update,
    }
  })
}

// A generated key name, e.g. fk_orders_user_id_users_id; empty until the column, the
// referenced table and the referenced column are all chosen.
export function foreignKeyName(
  table: string,
  column: string,
  referenceTable: string,
  referenceColumn: string,
): string {
  if (column === '' || referenceTable === '' || referenceColumn === '') return ''
  return `fk_${table}_${column}_${referenceTable}_${referenceColumn}`
}

export interface ForeignKeyDefinition {
  name: string
  columns: string[]
  referenceSchema: string
  referenceTable: string
  referenceColumns: string[]
  onDelete: string
  onUpdate: string
}

const foreignKeyDefinition = (r: ForeignKeyRow): ForeignKeyDefinition => ({
  name: r.name,
  columns: r.columns ? [r.columns] : [],
  referenceSchema: r.referenceSchema || '',
  referenceTable: r.referenceTable,
  referenceColumns: r.referenceColumns ? [r.referenceColumns] : [],
  onDelete: r.onDelete,
  onUpdate: r.onUpdate,
})

export function foreignKeyLists(original: ForeignKeyRow[], current: ForeignKeyRow[]) {
  return {
    original: original.map(foreignKeyDefinition),
    current: current
      .filter(
        (r) => !isBlank(r.name) && r.columns !== '' && r.referenceTable !== '' && r.referenceColumns !== '',
      )
      .map(foreignKeyDefinition),
  }
}

// A node of the object tree, as far as the designer looks at it.
export interface TreeNode {
  name: string
  type: string
  schema?: string
  children?: TreeNode[]
}

export interface TableChoice {
  key: string
  label: string
  schema: string
  name: string
}

// Every table of a database tree at any depth, for the referenced-table choice. PostgreSQL
// tables are labelled with their schema.
export function tableChoices(nodes: TreeNode[], dbType: string): TableChoice[] {
  const out: TableChoice[] = []
  const walk = (list: TreeNode[], inSchema: string) => {
    for (const n of list) {
      const s = n.schema ?? (n.type === 'schema' ? n.name : inSchema)
      if (n.type === 'table') {
        const label = dbType === 'postgresql' && s !== '' ? `${s}.${n.name}` : n.name
        out.push({ key: tableKey(s, n.name), label, schema: s, name: n.name })
      }
      if (n.children) walk(n.children, n.type === 'schema' ? n.name : s)
    }
  }
  walk(nodes, '')
  return out
}

// The choice a foreign key's referenced table shows as. A MySQL tree names its tables without a
// schema while a loaded key names the referenced database: a key into `database` (the dialog's
// own) shows as that table's choice, not as its raw key. Any other key is shown as it is.
export function shownTableKey(
  row: Pick<ForeignKeyRow, 'referenceTableKey' | 'referenceSchema' | 'referenceTable'>,
  tables: TableChoice[],
  database: string,
): string {
  if (tables.some((c) => c.key === row.referenceTableKey)) return row.referenceTableKey
  const own = row.referenceSchema === '' || row.referenceSchema === database
  const choice = tables.find((c) => c.schema === '' && c.name === row.referenceTable)
  return own && choice ? choice.key : row.referenceTableKey
}
