// Browser-side figures of the UI, measured in headless Chromium against a built server and the
// test bed's MariaDB (TL_TEST_* in the environment, see bench/ui_bench.sh):
//   1. Ctrl+Enter to the first grid page painted, for a 3000-row x 8-column result;
//   2. opening the tree of a database with 5000 tables, and scrolling through it;
//   3. the JavaScript loaded for /login and for /database, as served and decoded.
// Endpoints the server does not have yet are answered in the browser by the developer stand-in
// (tests/e2e/standin.mjs); the figures then say so, and include the stand-in's own time.
import {
  connectInPage,
  launchBrowser,
  makeTempDir,
  missingEndpoints,
  mysqlRun,
  newPage,
  startServer,
  testbed,
} from '../../tests/e2e/harness.mjs'
import { installStandin } from '../../tests/e2e/standin.mjs'

const RUNS = Number(process.env.RUNS || 5)
const WIDE = 'tl_bench_ui'
const BIG = 'tl_bench_big'
const NEEDED = ['/api/databases', '/api/database-structure', '/api/table-structure', '/api/table-primary-key', '/api/execute-sql']

const bed = testbed()
if (!bed) {
  console.error('ui_bench: no test bed (TL_TEST_* unset); run bench/ui_bench.sh')
  process.exit(2)
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fmt = (ms) => `${ms.toFixed(0)} ms`

async function seed() {
  const rows = []
  for (let i = 1; i <= 3000; i++) {
    rows.push(`(${i},'name ${i}','city ${i % 97}',${i * 7 % 1000},${(i * 1.25).toFixed(2)},'2024-01-${String((i % 28) + 1).padStart(2, '0')}','note number ${i}',${i % 2})`)
  }
  await mysqlRun(
    bed.mysql,
    `DROP DATABASE IF EXISTS ${WIDE}; CREATE DATABASE ${WIDE}; USE ${WIDE};
     CREATE TABLE wide (id INT PRIMARY KEY, name VARCHAR(40), city VARCHAR(40), qty INT,
       price DECIMAL(10,2), day DATE, note VARCHAR(80), flag TINYINT);
     INSERT INTO wide VALUES ${rows.join(',')};`,
  )
  const have = (await mysqlRun(bed.mysql, `SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA='${BIG}'`)).trim()
  if (have !== '5000') {
    const ddl = [`DROP DATABASE IF EXISTS ${BIG}; CREATE DATABASE ${BIG}; USE ${BIG};`]
    for (let i = 1; i <= 5000; i++) ddl.push(`CREATE TABLE t${String(i).padStart(4, '0')} (id INT);`)
    await mysqlRun(bed.mysql, ddl.join('\n'))
  }
}

async function connectIn(page, server, missing) {
  await connectInPage(page, server, 'mysql', bed.mysql)
  if (missing.length > 0) await installStandin(page, bed.mysql, missing)
}

async function scriptBytes(browser, url, prepare) {
  const { context, page } = await newPage(browser)
  try {
    if (prepare) await prepare(page)
    // Each script's sizes are read as it arrives: a later navigation drops the bodies.
    const seen = []
    page.on('response', (r) => {
      if (r.request().resourceType() !== 'script') return
      seen.push(
        (async () => ({
          wire: (await r.request().sizes()).responseBodySize,
          decoded: (await r.body()).length,
          encoding: (await r.allHeaders())['content-encoding'] || 'identity',
        }))(),
      )
    })
    await page.goto(url, { waitUntil: 'networkidle' })
    let wire = 0
    let decoded = 0
    const encodings = new Set()
    for (const one of await Promise.all(seen)) {
      wire += one.wire
      decoded += one.decoded
      encodings.add(one.encoding)
    }
    return { files: seen.length, wire, decoded, encodings: [...encodings].join(',') }
  } finally {
    await context.close()
  }
}

const rowsIn = (page) => page.locator('.query-tab:visible .el-table__body-wrapper tr.el-table__row')

async function main() {
  await seed()
  const dir = await makeTempDir()
  const server = await startServer(dir.path)
  const browser = await launchBrowser()
  const missing = await missingEndpoints(server, NEEDED)
  try {
    if (missing.length > 0) console.log(`note: stand-in answers ${missing.join(', ')} (server lacks them)`)

    // 1. Ctrl+Enter to the first page painted.
    {
      const { context, page } = await newPage(browser)
      await connectIn(page, server, missing)
      await page.goto(`${server.url}/database`)
      await page.locator(`.tree-row[data-name="${WIDE}"]`).click()
      await page.locator('.tree-row[data-name="wide"]').click()
      await rowsIn(page).first().waitFor()
      const totals = []
      const clients = []
      for (let run = 0; run < RUNS; run++) {
        const k = 1000 + run
        await page.locator('.query-tab:visible .cm-content').click()
        await page.keyboard.press('Control+A')
        await page.keyboard.insertText(`SELECT * FROM wide WHERE id > ${k} UNION ALL SELECT * FROM wide WHERE id <= ${k}`)
        await page.keyboard.press('Escape')
        // The key listener is in place before the key is pressed; the paint is awaited after.
        await page.evaluate(() => {
          window.tlT0 = 0
          // Control goes down first: only the Enter that follows starts the clock.
          const onKey = (e) => {
            if (e.key !== 'Enter' || !e.ctrlKey) return
            window.tlT0 = performance.now()
            document.removeEventListener('keydown', onKey, { capture: true })
          }
          document.addEventListener('keydown', onKey, { capture: true })
        })
        await page.keyboard.press('Control+Enter')
        const r = await page.evaluate((want) => new Promise((resolve) => {
          const t0 = window.tlT0
          const check = () => {
            const cell = document.querySelector('.query-tab .el-table__body-wrapper tr.el-table__row td:nth-child(2)')
            if (cell && cell.textContent.trim() === String(want)) {
              requestAnimationFrame(() => requestAnimationFrame(() => {
                const t1 = performance.now()
                const mark = performance.getEntriesByName('tl:execute-answer').pop()
                resolve({ total: t1 - t0, client: t1 - (mark ? mark.startTime : t0) })
              }))
              return
            }
            requestAnimationFrame(check)
          }
          requestAnimationFrame(check)
        }), k + 1)
        totals.push(r.total)
        clients.push(r.client)
      }
      const count = await page.locator('.query-tab:visible .el-pagination__total').textContent()
      console.log(`Ctrl+Enter to first grid page (3000 x 8, ${count.trim()}): median ${fmt(median(totals))} (runs ${totals.map(fmt).join(', ')}); from the parsed answer to the painted page: median ${fmt(median(clients))}`)
      await context.close()
    }

    // 2. The tree of a 5000-table database.
    {
      const { context, page } = await newPage(browser)
      await connectIn(page, server, missing)
      await page.goto(`${server.url}/database`)
      const times = []
      for (let run = 0; run < Math.min(RUNS, 3); run++) {
        if (run > 0) {
          await page.locator('.object-tree__refresh').click()
          await page.locator(`.tree-row[data-name="${BIG}"]`).waitFor()
        }
        const node = page.locator(`.tree-row[data-name="${BIG}"]`)
        await node.waitFor()
        await page.evaluate(() => {
          window.tlT0 = 0
          document.addEventListener('mousedown', () => (window.tlT0 = performance.now()), { capture: true, once: true })
        })
        await node.click()
        const timing = page.evaluate(() => new Promise((resolve) => {
          const t0 = window.tlT0
          const check = () => {
            if (document.querySelector('.tree-row[data-name="t0001"]')) {
              requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t0)))
              return
            }
            requestAnimationFrame(check)
          }
          requestAnimationFrame(check)
        }))
        times.push(await timing)
      }
      const scroll = await page.evaluate(async () => {
        const el = document.querySelector('.object-tree__scroll')
        const frames = []
        let last = performance.now()
        const steps = 100
        for (let i = 1; i <= steps; i++) {
          el.scrollTop = (el.scrollHeight * i) / steps
          await new Promise((r) => requestAnimationFrame(r))
          const now = performance.now()
          frames.push(now - last)
          last = now
        }
        return { max: Math.max(...frames), rendered: document.querySelectorAll('.tree-row').length, last: [...document.querySelectorAll('.tree-row')].pop()?.dataset.name }
      })
      console.log(`Open a 5000-table database in the tree: median ${fmt(median(times))} (runs ${times.map(fmt).join(', ')}); scroll to the end in 100 steps: longest frame ${fmt(scroll.max)}, ${scroll.rendered} rows in the DOM, last row ${scroll.last}`)
      await context.close()
    }

    // 3. JavaScript per route.
    const login = await scriptBytes(browser, `${server.url}/login`)
    const db = await scriptBytes(browser, `${server.url}/database`, (page) => connectIn(page, server, []))
    const kb = (n) => `${(n / 1024).toFixed(1)} KiB`
    console.log(`JavaScript for /login: ${login.files} files, ${kb(login.wire)} as served (${login.encodings}), ${kb(login.decoded)} decoded`)
    console.log(`JavaScript for /database: ${db.files} files, ${kb(db.wire)} as served (${db.encodings}), ${kb(db.decoded)} decoded`)
  } finally {
    await browser.close()
    await server.stop()
    await dir.remove()
    await mysqlRun(bed.mysql, `DROP DATABASE IF EXISTS ${WIDE}; DROP DATABASE IF EXISTS ${BIG}`).catch(() => undefined)
  }
}

await main()
