import type {
  ColumnInfo,
  DataTypeInfo,
  ForeignKeyInfo,
  IndexEntry,
  TreeNode,
} from '@/dialogs/tableDesign'
import type { Connection } from '@/lib/connection'
import { ApiError, http } from './client'

// The connection a dialog works on and the database and schema it is about ("" for none).
export interface DbScope extends Connection {
  database: string
  schema: string
}

interface CodeAnswer {
  code?: number
}

// Answers of the catalogue calls carry `code` 200; anything else counts as a failure.
function requireCode<T extends CodeAnswer>(data: T): T {
  if (data.code !== 200) throw new ApiError(200, (data as { error?: string }).error ?? '', data)
  return data
}

const scopeOf = (s: DbScope) => ({
  dsn: s.dsn,
  dbType: s.dbType,
  database: s.database,
  schema: s.schema,
})

export async function fetchDataTypes(s: Pick<DbScope, 'dbType' | 'dsn'>): Promise<DataTypeInfo[]> {
  const { data } = await http.post<CodeAnswer & { data?: DataTypeInfo[] }>('/data-type', {
    dbType: s.dbType,
    dsn: s.dsn,
  })
  return requireCode(data).data ?? []
}

export async function fetchTableStructure(s: DbScope, table: string): Promise<ColumnInfo[]> {
  const { data } = await http.post<CodeAnswer & { columns?: ColumnInfo[] }>('/table-structure', {
    ...scopeOf(s),
    table,
  })
  return requireCode(data).columns ?? []
}

export async function fetchTableComment(s: DbScope, table: string): Promise<string> {
  const { data } = await http.post<CodeAnswer & { data?: { comment?: string } }>('/table-comment', {
    ...scopeOf(s),
    table,
  })
  return requireCode(data).data?.comment ?? ''
}

export async function fetchTableIndexes(s: DbScope, table: string): Promise<IndexEntry[]> {
  const { data } = await http.post<CodeAnswer & { all_data?: IndexEntry[] }>('/table-indexes', {
    ...scopeOf(s),
    table,
  })
  return requireCode(data).all_data ?? []
}

export async function fetchTableForeignKeys(s: DbScope, table: string): Promise<ForeignKeyInfo[]> {
  const { data } = await http.post<CodeAnswer & { data?: ForeignKeyInfo[] }>('/table-foreign-keys', {
    ...scopeOf(s),
    table,
  })
  return requireCode(data).data ?? []
}

export async function fetchDatabaseTree(s: DbScope): Promise<TreeNode[]> {
  const { data } = await http.post<TreeNode[]>('/database-structure', {
    dbType: s.dbType,
    dsn: s.dsn,
    database: s.database,
  })
  return Array.isArray(data) ? data : []
}

export interface ExecuteRealAnswer {
  code?: number
  message?: string
  error?: string
}

// Runs a script as written: no statement-type check and no history record.
export async function executeReal(s: DbScope, sql: string): Promise<ExecuteRealAnswer> {
  const { data } = await http.post<ExecuteRealAnswer>('/execute-real', { sql, ...scopeOf(s) })
  return data
}
