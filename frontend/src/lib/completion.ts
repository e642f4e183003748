// What the SQL editor offers while typing: the columns of a table after "table.", otherwise
// keywords, table names and column names.

export interface CompletionTable {
  name: string
  columns: string[]
}

export const SQL_KEYWORDS = [
  'SELECT', 'FROM', 'WHERE', 'INSERT', 'INTO', 'VALUES', 'UPDATE', 'SET', 'DELETE', 'CREATE',
  'TABLE', 'INDEX', 'ALTER', 'ADD', 'COLUMN', 'DROP', 'JOIN', 'LEFT', 'RIGHT', 'INNER', 'OUTER',
  'CROSS', 'ON', 'AS', 'AND', 'OR', 'NOT', 'NULL', 'IS', 'IN', 'EXISTS', 'BETWEEN', 'LIKE',
  'ORDER', 'BY', 'GROUP', 'HAVING', 'LIMIT', 'OFFSET', 'ASC', 'DESC', 'DISTINCT', 'COUNT', 'SUM',
  'AVG', 'MIN', 'MAX', 'PRIMARY', 'KEY', 'FOREIGN', 'REFERENCES', 'UNIQUE', 'DEFAULT', 'COMMENT',
  'CASE', 'WHEN', 'THEN', 'ELSE', 'END', 'USE', 'SHOW', 'EXPLAIN', 'UNION', 'ALL', 'ANY',
  'INTERVAL', 'CURRENT_DATE', 'CURRENT_TIMESTAMP',
]

export type ItemKind = 'keyword' | 'table' | 'column'

export interface CompletionItem {
  label: string
  kind: ItemKind
}

export interface CompletionResult {
  // Offset in the line where the replaced word starts.
  from: number
  items: CompletionItem[]
}

const TABLE_DOT = /([A-Za-z_][A-Za-z0-9_]*)\.([A-Za-z0-9_]*)$/
const WORD = /[A-Za-z0-9_]*$/

// lineBefore is the text of the line up to the cursor.
export function completeSql(lineBefore: string, tables: CompletionTable[]): CompletionResult {
  const dotted = TABLE_DOT.exec(lineBefore)
  if (dotted) {
    const from = lineBefore.length - dotted[2].length
    const table = tables.find((t) => t.name === dotted[1])
    return { from, items: (table?.columns ?? []).map((c) => ({ label: c, kind: 'column' })) }
  }
  const word = WORD.exec(lineBefore)?.[0] ?? ''
  const items: CompletionItem[] = SQL_KEYWORDS.map((k) => ({ label: k, kind: 'keyword' }))
  for (const t of tables) items.push({ label: t.name, kind: 'table' })
  const seen = new Set<string>()
  for (const t of tables) {
    for (const c of t.columns) {
      if (seen.has(c)) continue
      seen.add(c)
      items.push({ label: c, kind: 'column' })
    }
  }
  return { from: lineBefore.length - word.length, items }
}
