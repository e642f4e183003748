// Pieces the workspace browser tests share: the test databases, a connection made through
// the API, the session a connected browser tab holds, and the skip rules for endpoints the
// server does not offer yet.
import { execFile } from 'node:child_process'
import { mkdir } from 'node:fs/promises'
import path from 'node:path'
import { promisify } from 'node:util'
import { binaryPath } from './harness.mjs'

const run = promisify(execFile)

// The test servers started by tests/testbed/testbed.sh, or null when none is configured.
export function testbed() {
  const e = process.env
  if (!e.TL_TEST_MYSQL_PORT || !e.TL_TEST_PG_PORT) return null
  return {
    mysql: {
      dbType: 'mysql',
      host: e.TL_TEST_MYSQL_HOST || '127.0.0.1',
      port: e.TL_TEST_MYSQL_PORT,
      username: e.TL_TEST_MYSQL_USER || 'root',
      password: e.TL_TEST_MYSQL_PASSWORD || '',
    },
    postgresql: {
      dbType: 'postgresql',
      host: e.TL_TEST_PG_HOST || '127.0.0.1',
      port: e.TL_TEST_PG_PORT,
      username: e.TL_TEST_PG_USER || 'postgres',
      password: e.TL_TEST_PG_PASSWORD || '',
    },
  }
}

// Runs SQL with the database's own command-line client, independent of the server under test.
export async function mysqlRun(bed, sql, database = '') {
  const m = bed.mysql
  const args = ['-h', m.host, '-P', String(m.port), '-u', m.username, '--batch', '--skip-column-names', '-e', sql]
  if (database) args.push(database)
  const { stdout } = await run('mariadb', args, { env: { ...process.env, MYSQL_PWD: m.password } })
  return stdout
}

export async function pgRun(bed, sql, database = 'postgres') {
  const p = bed.postgresql
  const { stdout } = await run(
    'psql',
    ['-h', p.host, '-p', String(p.port), '-U', p.username, '-d', database, '-tA', '-v', 'ON_ERROR_STOP=1', '-c', sql],
    { env: { ...process.env, PGPASSWORD: p.password } },
  )
  return stdout
}

// A name no earlier run used, for databases and tables the tests create.
export function uniqueName(prefix) {
  return `${prefix}_${Date.now().toString(36)}${Math.floor(Math.random() * 1e4)}`
}

// POSTs JSON to the server and reads the JSON answer.
export async function postJson(server, route, body) {
  const res = await fetch(`${server.url}/api/${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  })
  const text = await res.text()
  let data
  try {
    data = JSON.parse(text)
  } catch {
    data = text
  }
  return { status: res.status, data }
}

// The routes among `routes` that this server does not offer: a POST answered 404 with the
// JSON not-found answer.
export async function missingRoutes(server, routes) {
  const missing = []
  for (const r of routes) {
    const { status, data } = await postJson(server, r, {})
    if (status === 404 && data && data.message === 'API endpoint not found') missing.push(r)
  }
  return missing
}

// Skips the test (and returns true) when a route is missing or no test servers are set up.
export async function skipWithout(t, server, routes, { needsTestbed = true } = {}) {
  if (needsTestbed && !testbed()) {
    t.skip('no test servers: source .testbed/testbed.env first')
    return true
  }
  const missing = await missingRoutes(server, routes)
  if (missing.length > 0) {
    t.skip(`the server does not offer ${missing.map((r) => `/api/${r}`).join(', ')} yet`)
    return true
  }
  return false
}

// Connects through the API like the connection page does; returns { dbType, dsn }.
export async function connect(server, fields, database = '') {
  const { status, data } = await postJson(server, 'connect', {
    ...fields,
    database,
    nickname: `e2e ${fields.dbType}`,
  })
  if (status !== 200) throw new Error(`connect ${fields.dbType}: ${status} ${JSON.stringify(data)}`)
  return { dbType: data.dbType, dsn: data.dsn }
}

// Folder for screenshots: beside the server binary, in the build folder, never in the sources.
export async function screenshotDir() {
  const dir = process.env.TL_E2E_SCREENSHOTS || path.join(path.dirname(binaryPath()), 'e2e-screenshots')
  await mkdir(dir, { recursive: true })
  return dir
}

// Switches the UI language through browser storage and reloads the page.
export async function setLanguage(page, lang) {
  await page.evaluate((l) => localStorage.setItem('language', l), lang)
  await page.reload()
}

// The text of the newest toast, once one with `pattern` in it is shown.
export async function toastText(page, pattern) {
  const toast = page.locator('.el-message').filter({ hasText: pattern }).last()
  await toast.waitFor({ state: 'visible', timeout: 15_000 })
  return (await toast.textContent()).trim()
}
