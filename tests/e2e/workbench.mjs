// Pieces the workspace dialog tests share: a connection made through the API, a browser tab
// that holds it, the workspace's tree menus, and the skip rule for endpoints the server does
// not offer yet.
import { after, before } from 'node:test'
import {
  connectInPage,
  launchBrowser,
  makeTempDir,
  missingEndpoints,
  mysqlRun,
  psqlRun,
  startServer,
  testbed,
} from './harness.mjs'

// Connection form fields for the test bed's servers, by kind.
export function formFields(kind) {
  const bed = testbed()
  const db = kind === 'mysql' ? bed.mysql : bed.pg
  return { dbType: kind, host: db.host, port: String(db.port), username: db.user, password: db.password }
}

// A name no earlier run used, for the databases and tables the tests create.
export function uniqueName(prefix) {
  return `${prefix}_${Date.now().toString(36)}${Math.floor(Math.random() * 1e4)}`
}

// POSTs JSON to the server and reads the JSON answer (the text when it is not JSON).
export async function postJson(server, route, body) {
  const res = await fetch(`${server.url}/api/${route}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  })
  const text = await res.text()
  try {
    return { status: res.status, data: JSON.parse(text) }
  } catch {
    return { status: res.status, data: text }
  }
}

// Skips the test (and returns true) when no test bed runs or a route is missing.
export async function skipWithout(t, server, routes, { needsTestbed = true } = {}) {
  if (needsTestbed && !testbed()) {
    t.skip('no test bed (TL_TEST_* unset)')
    return true
  }
  const missing = await missingEndpoints(server, routes.map((r) => `/api/${r}`))
  if (missing.length > 0) {
    t.skip(`the server does not offer ${missing.join(', ')} yet`)
    return true
  }
  return false
}

// Connects through the API as the connection page does; returns { dbType, dsn }.
export async function connect(server, kind, database = '') {
  const { status, data } = await postJson(server, 'connect', {
    ...formFields(kind),
    database,
    nickname: `e2e-dialogs-${kind}`,
  })
  if (status !== 200) throw new Error(`connect ${kind}: ${status} ${JSON.stringify(data)}`)
  return { dbType: data.dbType, dsn: data.dsn }
}

// Opens the workspace in `page`, connected to the test bed's server of `kind` as a tab that
// just connected would be, in `language`. A PostgreSQL tree holds only the database connected
// to: `database` chooses it (else the server's default).
export async function openWorkspace(page, server, kind, { language = 'zh', database = '' } = {}) {
  const bed = testbed()
  await connectInPage(page, server, kind, kind === 'mysql' ? bed.mysql : bed.pg, database)
  await page.evaluate((lang) => localStorage.setItem('language', lang), language)
  await page.goto(`${server.url}/database`)
  await page.locator('.object-tree').waitFor()
}

// The tree row of a node, by type and name.
export function treeRow(page, type, name) {
  return page.locator(`.tree-row[data-type="${type}"][data-name="${name}"]`)
}

// Opens a node's context menu and runs one of its commands.
export async function treeCommand(page, type, name, command) {
  const row = treeRow(page, type, name)
  await row.waitFor()
  await row.click({ button: 'right' })
  await page.locator(`.tree-menu li[data-command="${command}"]`).click()
}

// Switches the UI language through browser storage and reloads the page.
export async function setLanguage(page, lang) {
  await page.evaluate((l) => localStorage.setItem('language', l), lang)
  await page.reload()
}

// Chromium started by the first test that needs it, so a file whose tests all skip does not
// pay for starting and stopping a browser.
export function lazyBrowser() {
  let started
  return {
    get: () => (started ??= launchBrowser()),
    async close() {
      if (started) await (await started).close()
    },
  }
}

// What a test file shares: one server in a folder of its own, Chromium once a test needs it,
// and the databases its tests created, dropped when the file ends.
export function useWorkbench() {
  const wb = { dir: null, server: null, browser: lazyBrowser(), dropMysql: [], dropPg: [] }
  before(async () => {
    wb.dir = await makeTempDir()
    wb.server = await startServer(wb.dir.path)
  })
  after(async () => {
    const bed = testbed()
    for (const db of wb.dropMysql) {
      await mysqlRun(bed.mysql, `DROP DATABASE IF EXISTS \`${db}\``).catch(() => {})
    }
    for (const db of wb.dropPg) {
      await psqlRun(bed.pg, 'postgres', `DROP DATABASE IF EXISTS "${db}" WITH (FORCE)`).catch(() => {})
    }
    await wb.browser.close()
    await wb.server?.stop()
    await wb.dir?.remove()
  })
  return wb
}
