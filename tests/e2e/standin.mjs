// Developer aid while the catalog and execution endpoints live on other branches: answers
// those endpoints inside the browser (playwright routing) from the test bed's real MariaDB,
// through its own command-line client, in the answer shapes the server will give. Only routes
// the server itself lacks are answered here, and only when TL_E2E_STANDIN is set; the tests
// otherwise skip the flows that need them. Never used by ctest.
import { mysqlRun } from './harness.mjs'

const HIDDEN = new Set(['information_schema', 'mysql', 'performance_schema', 'sys'])
const quoteId = (s) => '`' + String(s).replaceAll('`', '``') + '`'
const quoteText = (s) => "'" + String(s).replaceAll('\\', '\\\\').replaceAll("'", "''") + "'"

function tsv(out) {
  return out
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => l.split('\t'))
}

async function answer(db, route, body) {
  const database = typeof body.database === 'string' ? body.database : ''
  const use = database ? `USE ${quoteId(database)};\n` : ''
  switch (route) {
    case '/api/databases':
      return tsv(await mysqlRun(db, 'SHOW DATABASES'))
        .map((r) => r[0])
        .filter((n) => !HIDDEN.has(n.toLowerCase()))
    case '/api/database-structure': {
      const rows = tsv(await mysqlRun(db, `${use}SHOW FULL TABLES`))
      const node = (type) => (r) => ({ id: `${database}..${type}.${r[0]}`, name: r[0], type, database })
      const tables = rows.filter((r) => r[1] !== 'VIEW').map((r) => r[0]).sort()
      const views = rows.filter((r) => r[1] === 'VIEW').map((r) => r[0]).sort()
      const out = tables.map((n) => node('table')([n]))
      if (views.length) out.push({ id: `${database}..__views`, name: '视图', type: 'divider' }, ...views.map((n) => node('view')([n])))
      return out
    }
    case '/api/table-structure': {
      const rows = tsv(
        await mysqlRun(db, `SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA=${quoteText(database)} AND TABLE_NAME=${quoteText(body.table)} ORDER BY ORDINAL_POSITION`),
      )
      return { code: 200, columns: rows.map((r) => ({ column_name: r[0] })) }
    }
    case '/api/table-primary-key': {
      const rows = tsv(
        await mysqlRun(db, `SELECT COLUMN_NAME FROM information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA=${quoteText(database)} AND TABLE_NAME=${quoteText(body.table)} AND CONSTRAINT_NAME='PRIMARY' ORDER BY ORDINAL_POSITION`),
      )
      return { columns: rows.map((r) => r[0]) }
    }
    case '/api/execute-sql': {
      const sql = String(body.sql ?? '').replace(/--[^\n]*/g, '').trim().replace(/;+\s*$/, '')
      if (/^(select|show|with)/i.test(sql)) {
        const out = await mysqlRun(db, `${use}${sql};`, { columns: true }).catch((e) => ({ error: e.message }))
        if (typeof out !== 'string') return { status: 500, body: { 'query error': out.error } }
        const [head = [], ...rows] = out
          .split('\n')
          .filter((l) => l !== '')
          .map((l) => l.split('\t'))
        return {
          code: 200,
          type: 'select',
          data: {
            columns: head,
            columnTypes: head.map((name) => ({ name, type: 'VARCHAR', nullable: true, length: null, precision: null, scale: null })),
            rows: rows.slice(0, 3000).map((r) => Object.fromEntries(head.map((h, i) => [h, r[i] === 'NULL' ? null : r[i]]))),
            total: rows.length,
          },
        }
      }
      const out = await mysqlRun(db, `${use}${sql};\nSELECT ROW_COUNT();`).catch((e) => ({ error: e.message }))
      if (typeof out !== 'string') return { status: 500, body: { error: out.error } }
      return { code: 200, type: 'execute', message: `操作影响了${tsv(out).pop()?.[0] ?? 0}行数据` }
    }
  }
  return undefined
}

// Routes the page's calls to `routes` (those the server lacks) to the stand-in.
export async function installStandin(page, db, routes) {
  for (const r of routes) {
    await page.route(`**${r}`, async (route) => {
      let body = {}
      try {
        body = JSON.parse(route.request().postData() || '{}')
      } catch {
        // empty body
      }
      const a = await answer(db, r, body)
      const failed = a && typeof a === 'object' && 'status' in a && 'body' in a
      // The page may have given up on the request meanwhile (a stopped query).
      await route
        .fulfill({
          status: failed ? a.status : 200,
          contentType: 'application/json',
          body: JSON.stringify(failed ? a.body : a),
        })
        .catch(() => undefined)
    })
  }
}
