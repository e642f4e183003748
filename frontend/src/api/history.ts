import { http } from './client'

// One executed statement as the query history lists it.
export interface QueryHistoryEntry {
  ts: string
  db_type: string
  database: string
  sql: string
  type: string
  rows_affected: number
  duration_ms: number
  error: string
}

export interface QueryHistoryConfig {
  max_records: number
  max_days: number
}

export interface QueryHistoryPage {
  entries: QueryHistoryEntry[]
  total: number
}

export const HISTORY_PAGE_SIZE = 50

export async function listHistory(page: number): Promise<QueryHistoryPage> {
  const { data } = await http.post<Partial<QueryHistoryPage>>('/query-history/list', {
    page,
    page_size: HISTORY_PAGE_SIZE,
  })
  return { entries: data.entries ?? [], total: data.total ?? 0 }
}

export async function loadHistoryConfig(): Promise<QueryHistoryConfig> {
  const { data } = await http.post<QueryHistoryConfig>('/query-history/config')
  return data
}

export async function saveHistoryConfig(config: QueryHistoryConfig): Promise<void> {
  await http.post('/query-history/config/save', config)
}

export async function clearHistory(): Promise<void> {
  await http.post('/query-history/clear')
}

// The five retention choices offered, each standing for one setting: 10000 keeps that many
// records, 7, 15 and 30 keep that many days, 0 keeps everything.
export const RETENTION_CHOICES = [10000, 7, 15, 30, 0] as const

export function retentionChoice(config: QueryHistoryConfig): number {
  if (config.max_days > 0) return config.max_days
  if (config.max_records > 0) return config.max_records
  return 0
}

export function retentionConfig(choice: number): QueryHistoryConfig {
  if (choice === 10000) return { max_records: 10000, max_days: 0 }
  return { max_records: 0, max_days: choice }
}
