// Rules of the workspace's tabs that do not depend on the page.

export interface TabObject {
  database?: string
  schema?: string
  name: string
}

// One tab per object: database, "_", schema, "_table_", name (empty parts stay empty).
export function tabId(o: TabObject): string {
  return `${o.database ?? ''}_${o.schema ?? ''}_table_${o.name}`
}

export function firstLine(info: string): string {
  return `-- ${info} \n`
}

// Generated SQL goes below what the user wrote, under a comment that says it was generated.
export function appendGeneratedSql(text: string, sql: string, autoSqlLabel: string): string {
  if (text.trim() === '') return sql
  return `${text}\n\n-- ${autoSqlLabel}\n${sql}`
}

// Which tab comes to the front after one is closed: the one before it when it was in front,
// else the front one stays, else the first remaining, else none.
export function frontAfterClose(ids: string[], closed: string, front: string): string {
  const rest = ids.filter((id) => id !== closed)
  if (front !== closed && rest.includes(front)) return front
  const i = ids.indexOf(closed)
  if (front === closed && i > 0) return ids[i - 1]
  return rest[0] ?? ''
}
