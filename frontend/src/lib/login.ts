// The connection form's data rules: start values, what is sent, and the PostgreSQL
// database list's fingerprint and default choice.

export interface ConnectionForm {
  nickname: string
  dbType: string
  host: string
  port: string
  username: string
  password: string
  database: string
  ssh_host: string
  ssh_port: string
  ssh_user: string
  ssh_key: string
  ssh_password: string
  [key: string]: string
}

export type SshMethod = 'password' | 'key'

export function startValues(): ConnectionForm {
  return {
    nickname: '',
    dbType: 'mysql',
    host: '127.0.0.1',
    port: '3306',
    username: 'root',
    password: '',
    database: '',
    ssh_host: '',
    ssh_port: '22',
    ssh_user: 'root',
    ssh_key: '',
    ssh_password: '',
  }
}

export type Profile = Record<string, string>

const SSH_FIELDS = ['ssh_host', 'ssh_port', 'ssh_user', 'ssh_key', 'ssh_password']

function text(v: unknown): string {
  return v === undefined || v === null ? '' : String(v)
}

// The body of test, database-list and connect calls: the form without `dsn` and
// `ssh_tunnel_port`; the SSH fields of the method not chosen (all five when SSH is off) left out.
export function requestPayload(
  form: Record<string, unknown>,
  useSsh: boolean,
  method: SshMethod,
): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [k, v] of Object.entries(form)) {
    if (k === 'dsn' || k === 'ssh_tunnel_port') continue
    out[k] = text(v)
  }
  if (!useSsh) for (const k of SSH_FIELDS) delete out[k]
  else if (method === 'password') delete out.ssh_key
  else delete out.ssh_password
  return out
}

// Identifies the server settings a PostgreSQL database list was loaded for.
export function fingerprint(p: Record<string, unknown>): string {
  return JSON.stringify({
    dbType: text(p.dbType),
    host: text(p.host),
    port: text(p.port),
    username: text(p.username),
    password: text(p.password),
    ssh_host: text(p.ssh_host),
    ssh_port: text(p.ssh_port),
    ssh_user: text(p.ssh_user),
    ssh_key: text(p.ssh_key),
    ssh_password: text(p.ssh_password),
  })
}

const SYSTEM_DATABASES = new Set(['postgres', 'template0', 'template1'])

// The user's own database when the server lists it, else the first that is not a system one,
// else the first; undefined for an empty list.
export function defaultDatabase(list: string[], username: string): string | undefined {
  const user = username.trim()
  if (user !== '' && list.includes(user)) return user
  return list.find((d) => !SYSTEM_DATABASES.has(d)) ?? list[0]
}

// A port is 1 to 65535 written in decimal digits, blanks around it allowed.
export function portValid(port: unknown): boolean {
  const s = text(port).trim()
  if (!/^[0-9]+$/.test(s)) return false
  const n = Number(s)
  return n >= 1 && n <= 65535
}

// The form for a saved profile: start values under the profile's fields, the database taken
// from `database`, else `dbname`.
export function profileToForm(p: Profile): ConnectionForm {
  const form = startValues()
  for (const [k, v] of Object.entries(p)) form[k] = text(v)
  form.database = text(p.database) || text(p.dbname) || ''
  return form
}

// The profile a double click connects with: its fields as saved, minus the server-side ones.
export function profilePayload(p: Profile): Record<string, string> {
  const out: Record<string, string> = {}
  for (const [k, v] of Object.entries(p)) {
    if (k !== 'dsn' && k !== 'ssh_tunnel_port') out[k] = text(v)
  }
  return out
}

// The side list after a connect: the entry of that nickname replaced, or a new one put first.
export function upsertProfile(list: Profile[], payload: Record<string, string>): Profile[] {
  const nickname = text(payload.nickname).trim()
  if (nickname === '') return list
  const entry: Profile = { ...startValues(), ...payload }
  const i = list.findIndex((p) => text(p.nickname).trim() === nickname)
  if (i >= 0) return list.map((p, j) => (j === i ? entry : p))
  return [entry, ...list]
}

// What the header and the workspace keep of a connection: the payload without its passwords.
export function dbConfigOf(payload: Record<string, string>): string {
  const rest = { ...payload }
  delete rest.password
  delete rest.ssh_password
  return JSON.stringify(rest)
}
