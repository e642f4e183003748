// The connection in use, as the browser keeps it: the kind and the encoded DSN in this tab's
// session storage, the form fields (without passwords) in the site's storage.

export type DbType = 'mysql' | 'postgresql' | 'sqlite3'

export interface Connection {
  dbType: string
  dsn: string
}

export interface DsnParts {
  user: string
  host: string
  port: string
  database: string
}

type Reader = Pick<Storage, 'getItem'>
type Writer = Pick<Storage, 'setItem'>

export function readConnection(session: Reader): Connection {
  return { dbType: session.getItem('dbType') ?? '', dsn: session.getItem('dsn') ?? '' }
}

export function writeConnection(session: Writer, c: Connection) {
  session.setItem('dbType', c.dbType)
  session.setItem('dsn', c.dsn)
}

// Standard Base64 to text, UTF-8; an undecodable DSN reads as empty.
export function decodeDsn(dsn: string): string {
  try {
    const bin = atob(dsn)
    const bytes = Uint8Array.from(bin, (ch) => ch.charCodeAt(0))
    return new TextDecoder().decode(bytes)
  } catch {
    return ''
  }
}

const MYSQL_DSN = /^([^:]+):(.+)@tcp\(([^:]+):([^)]+)\)\/([^?]*)/
const PG_DSN = /host=([^ ]+) port=([^ ]+) user=([^ ]+) password=([^ ]+) dbname=([^ ]+)/

// User, host, port and default database named by a decoded DSN; the password is not kept.
export function dsnParts(dbType: string, decoded: string): DsnParts {
  const empty = { user: '', host: '', port: '', database: '' }
  if (dbType === 'mysql') {
    const m = MYSQL_DSN.exec(decoded)
    return m ? { user: m[1], host: m[3], port: m[4], database: m[5] } : empty
  }
  if (dbType === 'postgresql') {
    const m = PG_DSN.exec(decoded)
    return m ? { user: m[3], host: m[1], port: m[2], database: m[5] } : empty
  }
  return empty
}

// "user@host:port", then "/database" when a database is known.
export function summaryOf(p: DsnParts): string {
  return `${p.user}@${p.host}:${p.port}` + (p.database ? `/${p.database}` : '')
}

// The header's summary: the workspace's text when it names a server, else one built from the
// saved form fields (user, host and port all known), else nothing.
export function headerSummary(sqlinfo: string, dbConfig: string | null): string {
  const s = sqlinfo.trim()
  if (s !== '' && s !== '@:' && !s.startsWith('@:/')) return s
  if (dbConfig === null) return ''
  let c: unknown
  try {
    c = JSON.parse(dbConfig)
  } catch {
    return ''
  }
  if (c === null || typeof c !== 'object') return ''
  const f = (k: string) => {
    const v = (c as Record<string, unknown>)[k]
    return v === undefined || v === null ? '' : String(v)
  }
  const [user, host, port, database] = [f('username'), f('host'), f('port'), f('database')]
  const base = user && host && port ? `${user}@${host}:${port}` : ''
  return base + (database ? `/${database}` : '')
}

// Names the connection in keys of the site's storage without carrying a secret: the kind, user,
// host and port (the DSN itself holds the password).
export function connectionKey(dbType: string, p: DsnParts): string {
  return `${dbType}:${p.user}@${p.host}:${p.port}`
}
