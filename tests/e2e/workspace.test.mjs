// The database workspace against the real server and the test bed's MariaDB: object tree,
// tabs, editor, execution, the paged grid and the SQL previews of row edits.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import {
  connectInPage,
  launchBrowser,
  makeTempDir,
  missingEndpoints,
  mysqlRun,
  newPage,
  psqlRun,
  screenshot,
  startServer,
  testbed,
  toastText,
} from './harness.mjs'

const NEEDED = [
  '/api/databases',
  '/api/database-structure',
  '/api/table-structure',
  '/api/table-primary-key',
  '/api/execute-sql',
]
const DB = 'e2e_shop'
const bed = testbed()
let dir, server, browser, missing

before(async () => {
  dir = await makeTempDir()
  server = await startServer(dir.path)
  browser = await launchBrowser()
  missing = await missingEndpoints(server, NEEDED)
  if (!bed) return
  const rows = Array.from({ length: 40 }, (_, i) => `(${i + 1}, 'item ${i + 1}', ${i * 3}, NULL)`)
  await mysqlRun(
    bed.mysql,
    `DROP DATABASE IF EXISTS ${DB};
     CREATE DATABASE ${DB};
     USE ${DB};
     CREATE TABLE items (id INT PRIMARY KEY, name VARCHAR(40), qty INT, note VARCHAR(80));
     INSERT INTO items VALUES ${rows.join(',')};
     CREATE TABLE nopk (a INT, b VARCHAR(10));
     INSERT INTO nopk VALUES (1, 'x'), (2, 'y');
     CREATE VIEW v_items AS SELECT id, name FROM items;`,
  )
})

after(async () => {
  if (bed) await mysqlRun(bed.mysql, `DROP DATABASE IF EXISTS ${DB}`).catch(() => undefined)
  await browser?.close()
  await server?.stop()
  await dir?.remove()
})

// Connects through the API as the connection page does and opens the workspace.
async function openWorkspace(page, language = 'zh') {
  await connectInPage(page, server, 'mysql', bed.mysql)
  if (process.env.TL_E2E_STANDIN && missing.length > 0) {
    const { installStandin } = await import('./standin.mjs')
    await installStandin(page, bed.mysql, missing)
  }
  await page.evaluate((language) => localStorage.setItem('language', language), language)
  await page.goto(`${server.url}/database`)
}

const tree = (page, type, name) => page.locator(`.tree-row[data-type="${type}"][data-name="${name}"]`)
const activeTab = (page) => page.locator('.query-tab:visible')
const editorText = (page) => activeTab(page).locator('.cm-content').innerText()
const gridRows = (page) => activeTab(page).locator('.el-table__body-wrapper tr.el-table__row')

async function typeSql(page, sql) {
  await activeTab(page).locator('.cm-content').click()
  await page.keyboard.press('Control+A')
  await page.keyboard.insertText(sql)
  await page.keyboard.press('Escape')
}

async function cell(page, row, column) {
  // Columns: the selection column first, then the result's columns.
  return gridRows(page).nth(row).locator('td').nth(column + 1)
}

// Double click a cell, type, Enter.
async function editCell(page, row, column, text) {
  await (await cell(page, row, column)).dblclick()
  const input = activeTab(page).locator('.result-grid__cell-input input')
  await input.fill(text)
  await input.press('Enter')
}

function needs(t) {
  if (!bed) {
    t.skip('no test bed (TL_TEST_* unset)')
    return false
  }
  if (missing.length > 0 && !process.env.TL_E2E_STANDIN) {
    t.skip(`server lacks ${missing.join(', ')}`)
    return false
  }
  return true
}

describe('database workspace', () => {
  test('tree, query, paging and the previews of row edits', async (t) => {
    if (!needs(t)) return
    const { context, page, errors } = await newPage(browser)
    try {
      await openWorkspace(page)
      await tree(page, 'database', DB).click()
      await tree(page, 'table', 'items').waitFor()
      assert.equal(await page.locator('.tree-row.is-divider').textContent().then((s) => s.trim()), '视图')
      await tree(page, 'view', 'v_items').waitFor()

      // Opening a table runs its SELECT and shows the first page of 15.
      await tree(page, 'table', 'items').click()
      await activeTab(page).waitFor()
      await page.waitForFunction(() => document.querySelectorAll('.query-tab .el-table__body-wrapper tr.el-table__row').length === 15)
      assert.match(await editorText(page), /^-- 选中语句可以单独执行 \nSELECT \* FROM `items`/)
      await activeTab(page).locator('.el-pagination__total', { hasText: '40' }).waitFor()
      await screenshot(page, 'workspace-zh')

      // Paging stays in the browser.
      await activeTab(page).locator('.el-pagination .btn-next').click()
      assert.equal((await (await cell(page, 0, 0)).textContent()).trim(), '16')
      await activeTab(page).locator('.el-pagination .el-select').click()
      await page.locator('.el-select-dropdown__item:visible', { hasText: /^50\D/ }).click()
      await page.waitForFunction(() => document.querySelectorAll('.query-tab .el-table__body-wrapper tr.el-table__row').length === 40)

      // Clicking the open table again only brings its tab to the front.
      const before = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/api/execute-sql')).length)
      await tree(page, 'table', 'items').click()
      const later = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/api/execute-sql')).length)
      assert.equal(later, before)

      // Editing a cell appends the UPDATE under the generated-SQL comment.
      await editCell(page, 0, 1, 'renamed')
      await page.waitForFunction(() => document.querySelector('.query-tab .cm-content')?.innerText.includes('UPDATE'))
      assert.match(await editorText(page), /\n\n-- 自动生成的SQL语句\nUPDATE `items` SET `name` = 'renamed' WHERE `id` = '?1'?;/)

      // A new row becomes an INSERT at the next click outside the grid, once it holds a value.
      await activeTab(page).locator('.result-grid__add').click()
      assert.equal(await gridRows(page).first().getAttribute('class').then((c) => c.includes('is-new')), true)
      await page.locator('.object-tree__title').click()
      assert.doesNotMatch(await editorText(page), /INSERT/)
      await editCell(page, 0, 1, 'fresh')
      await page.locator('.object-tree__title').click()
      await page.waitForFunction(() => document.querySelector('.query-tab .cm-content')?.innerText.includes('INSERT'))
      assert.match(await editorText(page), /INSERT INTO `items` \(`name`\) VALUES \('fresh'\);/)
      assert.equal(await gridRows(page).count(), 41)

      // Deleting two selected rows, after confirmation.
      await gridRows(page).nth(1).locator('.el-checkbox').click()
      await gridRows(page).nth(2).locator('.el-checkbox').click()
      await activeTab(page).locator('.result-grid__delete').click()
      await page.locator('.el-message-box', { hasText: '确定要删除选中的 2 条记录吗？' }).waitFor()
      await page.locator('.el-message-box__btns .el-button--primary').click()
      await page.waitForFunction(() => document.querySelector('.query-tab .cm-content')?.innerText.includes('DELETE'))
      assert.match(await editorText(page), /DELETE FROM `items` WHERE `id` = '?1'?;\nDELETE FROM `items` WHERE `id` = '?2'?;|DELETE FROM `items` WHERE/)
      await page.waitForFunction(() => document.querySelectorAll('.query-tab .el-table__body-wrapper tr.el-table__row').length === 39, null, { timeout: 5000 })
      // Nothing ran: the database is unchanged.
      assert.equal((await mysqlRun(bed.mysql, `SELECT COUNT(*), MAX(name = 'renamed') FROM ${DB}.items`)).trim(), '40\t0')
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  test('execution: Ctrl+Enter, selection, statements and failures', async (t) => {
    if (!needs(t)) return
    const { context, page, errors } = await newPage(browser)
    try {
      await openWorkspace(page)
      await tree(page, 'database', DB).click()
      await tree(page, 'table', 'items').click()
      await page.waitForFunction(() => document.querySelectorAll('.query-tab .el-table__body-wrapper tr.el-table__row').length === 15)

      await typeSql(page, 'SELECT id, name FROM items WHERE id <= 3')
      await page.keyboard.press('Control+Enter')
      await page.waitForFunction(() => document.querySelectorAll('.query-tab .el-table__body-wrapper tr.el-table__row').length === 3)
      assert.equal(await activeTab(page).locator('.el-table__header th').count(), 3)

      // Only the selection runs.
      await typeSql(page, 'SELECT id FROM items WHERE id <= 2\nSELECT nothing FROM nowhere')
      await page.keyboard.press('Control+Home')
      await page.keyboard.press('Shift+End')
      await activeTab(page).locator('.query-tab__execute').click()
      await page.waitForFunction(() => document.querySelectorAll('.query-tab .el-table__body-wrapper tr.el-table__row').length === 2)

      await typeSql(page, 'UPDATE items SET qty = qty + 1 WHERE id <= 2')
      await page.keyboard.press('Control+Enter')
      assert.equal(await toastText(page, '执行成功'), '执行成功:操作影响了2行数据')
      // The grid keeps what it showed.
      assert.equal(await gridRows(page).count(), 2)

      // A running query can be stopped; the grid keeps what it showed.
      await typeSql(page, 'SELECT SLEEP(5)')
      await page.keyboard.press('Control+Enter')
      await activeTab(page).locator('.query-tab__stop').click()
      await activeTab(page).locator('.query-tab__execute').waitFor()
      await activeTab(page).locator('.el-loading-mask').waitFor({ state: 'hidden', timeout: 2000 })
      assert.equal(await gridRows(page).count(), 2)

      await typeSql(page, 'SELECT * FROM no_such_table')
      await page.keyboard.press('Control+Enter')
      assert.match(await toastText(page, '执行失败'), /^执行失败:.+/)

      // A table without a primary key cannot be edited through the grid.
      await tree(page, 'table', 'nopk').click()
      await page.waitForFunction(() => document.querySelectorAll('.query-tab:not([style*="none"]) .el-table__body-wrapper tr.el-table__row').length >= 2)
      await editCell(page, 0, 1, 'z')
      await toastText(page, '无法确定主键，请手动编写SQL语句')
      assert.doesNotMatch(await editorText(page), /UPDATE/)
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  test('drop from the menu, tabs surviving a reload, English', async (t) => {
    if (!needs(t)) return
    const { context, page, errors } = await newPage(browser)
    try {
      await openWorkspace(page)
      await tree(page, 'database', DB).click()
      await tree(page, 'table', 'items').click()
      await activeTab(page).waitFor()
      await tree(page, 'table', 'items').click({ button: 'right' })
      await page.locator('.tree-menu li[data-command="deleteTable"]').click()
      await page.waitForFunction(() => document.querySelector('.query-tab .cm-content')?.innerText.includes('DROP'))
      assert.match(await editorText(page), /\n\n-- 自动生成的SQL语句\nDROP TABLE (IF EXISTS )?`items`;/)
      assert.equal((await mysqlRun(bed.mysql, `SELECT COUNT(*) FROM ${DB}.items`)).trim(), '40')

      // The editor's text survives a reload; closing the tab forgets it. The text is saved
      // shortly after the last change: wait until the storage holds it.
      const savedTexts = () =>
        Object.keys(localStorage)
          .filter((k) => k.startsWith('tl.tab:'))
          .map((k) => localStorage.getItem(k))
      await page.waitForFunction(`(${savedTexts})().some((t) => t.includes('DROP TABLE'))`)
      await page.reload()
      await activeTab(page).waitFor()
      assert.match(await editorText(page), /DROP TABLE (IF EXISTS )?`items`;/)
      await page.locator('.database-page__tabs .el-tabs__item .is-icon-close').first().click()
      await page.waitForFunction(`(${savedTexts})().length === 0`)
      await page.reload()
      await tree(page, 'database', DB).waitFor()
      assert.equal(await page.locator('.query-tab').count(), 0)

      await page.locator('.app-header__language').click()
      await page.getByRole('menuitem', { name: 'English' }).click()
      await page.locator('.object-tree__title', { hasText: 'Databases' }).waitFor()
      await tree(page, 'database', DB).click()
      await tree(page, 'table', 'items').click()
      await page.waitForFunction(() => document.querySelectorAll('.query-tab .el-table__body-wrapper tr.el-table__row').length === 15)
      assert.match(await editorText(page), /^-- Select the statement to execute individually \n/)
      await screenshot(page, 'workspace-en')
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  test('PostgreSQL: the database opens at once with its first schema', async (t) => {
    if (!bed) return t.skip('no test bed (TL_TEST_* unset)')
    if (missing.length > 0) return t.skip(`server lacks ${missing.join(', ')}`)
    const pg = bed.pg
    await psqlRun(pg, 'postgres', 'DROP DATABASE IF EXISTS e2e_pg; CREATE DATABASE e2e_pg;')
    await psqlRun(
      pg,
      'e2e_pg',
      `CREATE SCHEMA app;
       CREATE TABLE app.orders (id INT PRIMARY KEY, label TEXT);
       INSERT INTO app.orders SELECT g, 'order ' || g FROM generate_series(1, 20) g;
       CREATE TABLE public.notes (body TEXT);`,
    )
    const { context, page, errors } = await newPage(browser)
    try {
      await connectInPage(page, server, 'postgresql', pg, 'e2e_pg')
      await page.goto(`${server.url}/database`)
      await page.locator('.app-header__summary', { hasText: `${pg.user}@${pg.host}:${pg.port}/e2e_pg` }).waitFor()
      // The only database is opened, and its first schema (app) expanded, without a click.
      await tree(page, 'schema', 'app').waitFor()
      await tree(page, 'table', 'orders').click()
      await page.waitForFunction(() => document.querySelectorAll('.query-tab .el-table__body-wrapper tr.el-table__row').length === 15)
      assert.match(await editorText(page), /SELECT \* FROM "app"\."orders"/)
      await editCell(page, 0, 1, 'renamed')
      await page.waitForFunction(() => document.querySelector('.query-tab .cm-content')?.innerText.includes('UPDATE'))
      assert.match(await editorText(page), /UPDATE "app"\."orders" SET "label" = 'renamed' WHERE "id" = 1;/)
      await screenshot(page, 'workspace-pg-zh')
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
      await psqlRun(pg, 'postgres', 'DROP DATABASE IF EXISTS e2e_pg WITH (FORCE);').catch(() => undefined)
    }
  })

  test('the header summary and a failing tree load', async () => {
    const { context, page } = await newPage(browser)
    try {
      await page.goto(`${server.url}/login`)
      await page.evaluate(() => {
        localStorage.setItem('token', '1')
        localStorage.setItem('dbConfig', JSON.stringify({ username: 'root', host: '127.0.0.1', port: '3306', database: 'shop' }))
      })
      // No connection in this browser tab: the tree cannot load.
      await page.goto(`${server.url}/database`)
      assert.match(await toastText(page, 'Load failed'), /^Load failed: .+/)
      assert.equal((await page.locator('.app-header__summary').textContent()).trim(), 'root@127.0.0.1:3306/shop')
      await page.locator('.app-header__history').waitFor()
    } finally {
      await context.close()
    }
  })
})
