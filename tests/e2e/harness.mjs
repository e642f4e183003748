// Shared pieces of the browser tests: the built server started in a throw-away folder, and
// headless Chromium driven through playwright-core from the frontend's node_modules.
import { spawn } from 'node:child_process'
import { chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises'
import { createRequire } from 'node:module'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')
const frontendDir = process.env.TL_FRONTEND_DIR || path.join(repoRoot, 'frontend')
const { chromium } = createRequire(path.join(frontendDir, 'package.json'))('playwright-core')

// Absolute, because the server runs in a working directory of its own.
export function binaryPath() {
  return path.resolve(process.env.TL_BINARY || path.join(repoRoot, 'build', 'db-tarnlight'))
}

// A folder for one test file; kept (and its path printed) when TL_E2E_KEEP is set, so the
// screenshots and the server's log can be looked at afterwards.
export async function makeTempDir() {
  const dir = await mkdtemp(path.join(tmpdir(), 'tl-e2e-'))
  return {
    path: dir,
    async remove() {
      if (process.env.TL_E2E_KEEP) console.log(`# kept ${dir}`)
      else await rm(dir, { recursive: true, force: true })
    },
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer()
    s.once('error', reject)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Starts the server on a free loopback port with its own APPDATA and working directory under
// dir. PATH starts with a folder whose xdg-open does nothing, so no real browser is opened.
// Resolves once the start page answers.
export async function startServer(dir, { timeoutMs = 20_000 } = {}) {
  const appdata = path.join(dir, 'appdata')
  const work = path.join(dir, 'work')
  const bin = path.join(dir, 'bin')
  await Promise.all([appdata, work, bin].map((d) => mkdir(d, { recursive: true })))
  await writeFile(path.join(bin, 'xdg-open'), '#!/bin/sh\nexit 0\n')
  await chmod(path.join(bin, 'xdg-open'), 0o755)

  const port = await freePort()
  const child = spawn(binaryPath(), ['-host', '127.0.0.1', '-port', String(port)], {
    cwd: work,
    env: { ...process.env, APPDATA: appdata, PATH: `${bin}:${process.env.PATH}` },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let output = ''
  child.stdout.on('data', (c) => (output += c))
  child.stderr.on('data', (c) => (output += c))
  const exited = new Promise((resolve) => {
    child.once('exit', (code, signal) => resolve({ code, signal }))
    child.once('error', (err) => resolve({ code: null, signal: null, err }))
  })
  let status = null
  exited.then((s) => (status = s))

  const url = `http://127.0.0.1:${port}`
  const server = {
    url,
    port,
    appdata,
    work,
    // The server's console and request log, cut to its end for failure messages.
    output: (max = 8000) => output.slice(-max),
    // SIGTERM, then SIGKILL if it has not ended within the limit; resolves the exit status.
    async stop(limitMs = 10_000) {
      if (status === null) child.kill('SIGTERM')
      const timer = setTimeout(() => child.kill('SIGKILL'), limitMs)
      const s = await exited
      clearTimeout(timer)
      return s
    },
  }

  const deadline = Date.now() + timeoutMs
  for (;;) {
    if (status !== null) {
      const why = status.err ? status.err.message : `exit ${status.code} signal ${status.signal}`
      throw new Error(`${binaryPath()} ended before serving (${why}):\n${server.output()}`)
    }
    // Any answer means it is serving; what it answers is for the tests to judge.
    try {
      await fetch(`${url}/`, { signal: AbortSignal.timeout(1000) })
      return server
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      await server.stop()
      throw new Error(`${binaryPath()} did not answer on ${url} within ${timeoutMs} ms:\n${server.output()}`)
    }
    await sleep(100)
  }
}

// Headless Chromium from the system package. Playwright gives every launch a fresh profile
// folder of its own and removes it on close.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.TL_CHROMIUM || '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  })
}

// A fresh context (its own storage) and page that records uncaught script errors.
export async function newPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(e.message))
  return { context, page, errors }
}

// Where screenshots go: beside the binary under test, so they stay in the build folder.
export function artifactsDir() {
  return process.env.TL_E2E_ARTIFACTS || path.join(path.dirname(binaryPath()), 'e2e-artifacts')
}

// Resolves once no finite CSS animation or transition runs (a dialog fading in, a form
// message growing); endless ones such as a blinking cursor or a spinner do not count.
export async function settled(page) {
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  )
}

export async function screenshot(page, name) {
  const dir = artifactsDir()
  await mkdir(dir, { recursive: true })
  await settled(page)
  await page.screenshot({ path: path.join(dir, `${name}.png`) })
}

// The servers of the test bed (tests/testbed/testbed.sh), or null when none is running.
export function testbed() {
  const e = process.env
  if (!e.TL_TEST_MYSQL_PORT || !e.TL_TEST_PG_PORT) return null
  return {
    mysql: {
      host: e.TL_TEST_MYSQL_HOST || '127.0.0.1',
      port: e.TL_TEST_MYSQL_PORT,
      user: e.TL_TEST_MYSQL_USER || 'root',
      password: e.TL_TEST_MYSQL_PASSWORD || '',
    },
    pg: {
      host: e.TL_TEST_PG_HOST || '127.0.0.1',
      port: e.TL_TEST_PG_PORT,
      user: e.TL_TEST_PG_USER || 'postgres',
      password: e.TL_TEST_PG_PASSWORD || '',
    },
  }
}

// Runs SQL on the test bed's MariaDB with its own client (input on stdin, so any length).
// With `columns` the first output line holds the column names.
export function mysqlRun(db, sql, { columns = false } = {}) {
  return runClient(
    'mariadb',
    ['-h', db.host, '-P', String(db.port), '-u', db.user, '--batch', ...(columns ? [] : ['--skip-column-names'])],
    { MYSQL_PWD: db.password },
    sql,
  )
}

export function psqlRun(db, database, sql) {
  return runClient(
    'psql',
    ['-h', db.host, '-p', String(db.port), '-U', db.user, '-d', database, '-v', 'ON_ERROR_STOP=1', '-qAt'],
    { PGPASSWORD: db.password },
    sql,
  )
}

function runClient(cmd, args, env, input) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] })
    let out = ''
    let err = ''
    child.stdout.on('data', (c) => (out += c))
    child.stderr.on('data', (c) => (err += c))
    child.once('error', reject)
    child.once('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`${cmd}: ${err}`))))
    child.stdin.end(input)
  })
}

// Whether the server has no such endpoint: a POST answered 404 with the JSON not-found answer.
// Flows that need an endpoint another branch brings skip while it is missing.
export async function missingEndpoints(server, paths) {
  const missing = []
  for (const p of paths) {
    const r = await fetch(`${server.url}${p}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '{}',
    })
    const text = await r.text()
    if (r.status === 404 && /not found/i.test(text) && text.trim().startsWith('{')) missing.push(p)
  }
  return missing
}

// The text of the newest toast once one containing `part` shows.
export async function toastText(page, part) {
  const t = page.locator('.el-message', { hasText: part }).last()
  await t.waitFor({ state: 'visible', timeout: 15_000 })
  // A repeated message is grouped into one toast with a count badge; the text is the content's.
  return (await t.locator('.el-message__content').textContent()).trim()
}

// Connects through the API as the connection page does, and leaves in the page's storage what
// the connection page would: the tab's connection, the token and the saved fields.
export async function connectInPage(page, server, kind, db, database = '') {
  await page.goto(`${server.url}/login`)
  await page.evaluate(
    async ({ kind, db, database }) => {
      const body = {
        nickname: `e2e-${kind}`,
        dbType: kind,
        host: db.host,
        port: String(db.port),
        username: db.user,
        password: db.password,
        database,
      }
      const r = await fetch('/api/connect', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      })
      const a = await r.json()
      sessionStorage.setItem('dbType', a.dbType)
      sessionStorage.setItem('dsn', a.dsn)
      localStorage.setItem('token', '1')
      delete body.password
      localStorage.setItem('dbConfig', JSON.stringify(body))
    },
    { kind, db, database },
  )
}
