import type { AxiosInstance } from 'axios'
import { http, toApiError, ApiError } from './client'
import type { Connection } from '@/lib/connection'

// Calls of the database workspace, through the two-minute client unless said otherwise.

export interface TreeNode {
  id: string
  name: string
  type: string
  database?: string
  schema?: string
  children?: TreeNode[]
}

export async function listDatabases(c: Connection, database: string): Promise<string[]> {
  const r = await http.post<unknown>('/databases', { ...c, database })
  return Array.isArray(r.data) ? r.data.map(String) : []
}

export async function databaseStructure(c: Connection, database: string): Promise<TreeNode[]> {
  const r = await http.post<unknown>('/database-structure', { ...c, database })
  return Array.isArray(r.data) ? (r.data as TreeNode[]) : []
}

export async function tableColumns(c: Connection, database: string, table: string) {
  const r = await http.post<{ columns?: { column_name?: string }[] }>('/table-structure', {
    ...c,
    database,
    table,
  })
  return (r.data?.columns ?? []).map((col) => String(col.column_name ?? ''))
}

// The first column of the table's primary key, or undefined when it has none or the lookup
// fails. Sent through plain fetch, without a time limit.
export async function primaryKey(
  c: Connection,
  database: string,
  schema: string,
  table: string,
): Promise<string | undefined> {
  try {
    const r = await fetch('/api/table-primary-key', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ ...c, database, schema, table }),
    })
    if (!r.ok) return undefined
    const body = (await r.json()) as { columns?: unknown }
    const cols = Array.isArray(body.columns) ? body.columns : []
    return cols.length > 0 ? String(cols[0]) : undefined
  } catch {
    return undefined
  }
}

export interface ColumnType {
  name: string
  type: string
  nullable?: boolean
  length?: number | null
  precision?: number | null
  scale?: number | null
}

export type Row = Record<string, unknown>

export type ExecuteAnswer =
  | { type: 'select'; rows: Row[]; columns: string[]; columnTypes: ColumnType[]; total: number }
  | { type: 'execute'; message: string }

export async function executeSql(
  c: Connection,
  req: { sql: string; database: string; schema: string },
  signal?: AbortSignal,
): Promise<ExecuteAnswer> {
  const r = await http.post<Record<string, unknown>>(
    '/execute-sql',
    { sql: req.sql, page: 1, pageSize: 3000, ...c, database: req.database, schema: req.schema },
    { signal },
  )
  const body = r.data ?? {}
  if (body.type === 'select') {
    const data = (body.data ?? {}) as Record<string, unknown>
    return {
      type: 'select',
      rows: Array.isArray(data.rows) ? (data.rows as Row[]) : [],
      columns: Array.isArray(data.columns) ? data.columns.map(String) : [],
      columnTypes: Array.isArray(data.columnTypes) ? (data.columnTypes as ColumnType[]) : [],
      total: Number(data.total ?? 0),
    }
  }
  return { type: 'execute', message: String(body.message ?? '') }
}

// Whether a failure is the server saying it has no such endpoint (an older server build).
export function isMissingEndpoint(e: unknown): boolean {
  const err = e instanceof ApiError ? e : toApiError(e)
  return err.status === 404
}

// Asks the SQL of an edit without touching the database. Each call has a key; an answer that
// arrives after a newer call with the same key was made is dropped (undefined), so only the
// newest preview of a key is ever shown. The answer's `sql` when it is a text, else "".
export class SqlPreviewClient {
  private readonly calls = new Map<string, number>()

  constructor(private readonly client: AxiosInstance = http) {}

  async preview(
    kind: string,
    body: Record<string, unknown>,
    key: string = kind,
  ): Promise<string | undefined> {
    const n = (this.calls.get(key) ?? 0) + 1
    this.calls.set(key, n)
    const stale = () => this.calls.get(key) !== n
    let r
    try {
      r = await this.client.post<{ sql?: unknown }>(`/sql-preview/${kind}`, body)
    } catch (e) {
      if (stale()) return undefined
      throw e
    }
    if (stale()) return undefined
    return typeof r.data?.sql === 'string' ? r.data.sql : ''
  }
}
