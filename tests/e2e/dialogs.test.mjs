// The workspace's other screens against the real servers: the structure viewer, the CSV
// export of a tab, dump exports of a table and a database, the import of a file (the dump,
// read back into another database) and database creation on both kinds.
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import path from 'node:path'
import { test } from 'node:test'
import { mysqlRun, newPage, psqlRun, screenshot, settled, testbed, toastText } from './harness.mjs'
import {
  openWorkspace,
  setLanguage,
  skipWithout,
  treeCommand,
  treeRow,
  uniqueName,
  useWorkbench,
} from './workbench.mjs'

const wb = useWorkbench()

// A MySQL database with users and orders, orders holding an index and a foreign key.
async function shopDatabase() {
  const db = uniqueName('e2e_shop')
  wb.dropMysql.push(db)
  await mysqlRun(
    testbed().mysql,
    `CREATE DATABASE ${db};
     CREATE TABLE ${db}.users (id INT PRIMARY KEY, email VARCHAR(80) NOT NULL UNIQUE);
     CREATE TABLE ${db}.orders (id INT UNSIGNED AUTO_INCREMENT PRIMARY KEY, user_id INT NOT NULL,
       note VARCHAR(40) DEFAULT 'none' COMMENT 'free text', KEY ix_user (user_id),
       CONSTRAINT fk_orders_user FOREIGN KEY (user_id) REFERENCES users (id) ON DELETE CASCADE);
     INSERT INTO ${db}.users VALUES (1, 'a@example.com');
     INSERT INTO ${db}.orders (user_id, note) VALUES (1, 'first, "quoted"'), (1, NULL);`,
  )
  return db
}

// Runs a tree command that downloads a file; returns its name and text.
async function download(page, start) {
  const [file] = await Promise.all([page.waitForEvent('download'), start()])
  const target = path.join(wb.dir.path, file.suggestedFilename())
  await file.saveAs(target)
  return { name: file.suggestedFilename(), text: await readFile(target, 'utf8') }
}

test('the structure viewer shows columns, indexes and foreign keys', async (t) => {
  const routes = ['databases', 'database-structure', 'table-structure', 'table-indexes', 'table-foreign-keys']
  if (await skipWithout(t, wb.server, routes)) return
  const db = await shopDatabase()
  const { context, page, errors } = await newPage(await wb.browser.get())
  try {
    await openWorkspace(page, wb.server, 'mysql')
    await treeRow(page, 'database', db).click()
    await treeCommand(page, 'table', 'orders', 'viewStructure')
    const viewer = page.locator('.structure-dialog')
    await viewer.waitFor({ state: 'visible' })
    const columns = viewer.locator('.structure-dialog__columns .el-table__body tr')
    await columns.nth(2).waitFor()
    // The type and its modifiers share one cell. MariaDB keeps the display width
    // (int(10) unsigned), which the server reports as the type and its length.
    assert.deepEqual(
      (await columns.nth(0).locator('td').allTextContents()).map((s) => s.trim()),
      ['id', 'INT(10) UNSIGNED', '10', '是', '是', '是', '是', '', ''],
    )
    // A text default shows as the text itself (MariaDB writes it quoted).
    assert.deepEqual(
      (await columns.nth(2).locator('td').allTextContents()).map((s) => s.trim()),
      ['note', 'VARCHAR', '40', '否', '否', '否', '否', 'none', 'free text'],
    )
    await viewer.locator('.structure-dialog__indexes .el-table__body tr').first().waitFor()
    assert.match(await viewer.locator('.structure-dialog__indexes').textContent(), /ix_user.*user_id/)
    await viewer.locator('.structure-dialog__foreign-keys .el-table__body tr').first().waitFor()
    assert.match(
      await viewer.locator('.structure-dialog__foreign-keys .el-table__body').textContent(),
      /fk_orders_user\s*user_id\s*users\s*id\s*CASCADE/,
    )
    await screenshot(page, 'structure-viewer-zh')
    // Escape does not close it; its button does.
    await page.keyboard.press('Escape')
    await settled(page) // a closing dialog would be fading out by now
    assert.equal(await viewer.isVisible(), true)
    await viewer.locator('.el-dialog__footer button').click()
    await viewer.waitFor({ state: 'hidden' })

    await setLanguage(page, 'en')
    await treeRow(page, 'database', db).click()
    await treeCommand(page, 'table', 'orders', 'viewStructure')
    await viewer.locator('.structure-dialog__foreign-keys .el-table__body tr').first().waitFor()
    await screenshot(page, 'structure-viewer-en')
    assert.deepEqual(errors, [])
  } finally {
    await context.close()
  }
})

test('a tab exports its query as CSV', async (t) => {
  const routes = ['databases', 'database-structure', 'execute-sql', 'export-data']
  if (await skipWithout(t, wb.server, routes)) return
  const db = await shopDatabase()
  const { context, page, errors } = await newPage(await wb.browser.get())
  try {
    await openWorkspace(page, wb.server, 'mysql')
    await treeRow(page, 'database', db).click()
    await treeRow(page, 'table', 'orders').click()
    await page.locator('.query-tab__export').waitFor()
    const csv = await download(page, () => page.locator('.query-tab__export').click())
    assert.match(csv.name, new RegExp(`^${db}_export_\\d{14}\\.csv$`))
    assert.equal(csv.text, '\ufeffid,user_id,note\r\n1,1,"first, ""quoted"""\r\n2,1,NULL\r\n')
    assert.equal(await toastText(page, '导出成功'), '导出成功')
    await screenshot(page, 'export-csv-zh')
    assert.deepEqual(errors, [])
  } finally {
    await context.close()
  }
})

test('dumps download with the server-given names and import back into another database', async (t) => {
  const routes = ['databases', 'database-structure', 'export', 'import']
  if (await skipWithout(t, wb.server, routes)) return
  const bed = testbed()
  const db = await shopDatabase()
  const copy = uniqueName('e2e_copy')
  wb.dropMysql.push(copy)
  await mysqlRun(bed.mysql, `CREATE DATABASE ${copy}`)
  const { context, page, errors } = await newPage(await wb.browser.get())
  try {
    await openWorkspace(page, wb.server, 'mysql')
    await treeRow(page, 'database', db).click()

    const table = await download(page, () => treeCommand(page, 'table', 'orders', 'exportData'))
    assert.match(table.name, /^mysql_orders_data_\d{14}\.sql$/)
    assert.match(table.text, /CREATE TABLE/)
    assert.match(table.text, /INSERT INTO/)
    assert.match(await toastText(page, '导出成功'), /^导出成功/)
    await screenshot(page, 'export-dump-zh')

    const whole = await download(page, () => treeCommand(page, 'database', db, 'exportData'))
    assert.match(whole.name, new RegExp(`^mysql_${db}_data_\\d{14}\\.sql$`))
    const ddl = await download(page, () => treeCommand(page, 'database', db, 'exportDDL'))
    assert.match(ddl.name, new RegExp(`^mysql_${db}_ddl_\\d{14}\\.sql$`))
    assert.doesNotMatch(ddl.text, /INSERT INTO/)

    // The file rule is exact: ".SQL" is refused without a request.
    let imports = 0
    page.on('request', (r) => r.url().endsWith('/api/import') && imports++)
    await treeCommand(page, 'database', copy, 'importData')
    const importer = page.locator('.import-dialog')
    await importer.waitFor({ state: 'visible' })
    await screenshot(page, 'import-zh')
    const input = importer.locator('input[type=file]')
    await input.setInputFiles({ name: 'dump.SQL', mimeType: 'application/sql', buffer: Buffer.from(whole.text) })
    assert.equal(await toastText(page, '只能上传 SQL 文件！'), '只能上传 SQL 文件！')
    assert.equal(imports, 0)

    await input.setInputFiles({ name: whole.name, mimeType: 'application/sql', buffer: Buffer.from(whole.text) })
    assert.equal(await toastText(page, '导入成功'), '导入成功')
    await importer.waitFor({ state: 'hidden' })
    assert.equal(imports, 1)
    const rows = await mysqlRun(bed.mysql, `SELECT id, user_id, IFNULL(note, 'NULL') FROM ${copy}.orders ORDER BY id`)
    assert.equal(rows.trim(), '1\t1\tfirst, "quoted"\n2\t1\tNULL')

    // A failing file leaves the dialog open with the server's reason.
    await treeCommand(page, 'database', copy, 'importData')
    await importer.waitFor({ state: 'visible' })
    await input.setInputFiles({ name: 'bad.sql', mimeType: 'application/sql', buffer: Buffer.from('SELECT * FROM e2e_missing_table;') })
    assert.match(await toastText(page, '导入失败：'), /^导入失败：.+/)
    assert.equal(await importer.isVisible(), true)

    await setLanguage(page, 'en')
    await treeRow(page, 'database', copy).waitFor()
    await treeCommand(page, 'database', copy, 'importData')
    await importer.waitFor({ state: 'visible' })
    await screenshot(page, 'import-en')
    assert.deepEqual(errors, [])
  } finally {
    await context.close()
  }
})

test('a MySQL database is created with the chosen character set', async (t) => {
  const routes = ['databases', 'database-structure', 'database-collations', 'create-database']
  if (await skipWithout(t, wb.server, routes)) return
  const name = uniqueName('e2e_created')
  wb.dropMysql.push(name)
  const { context, page, errors } = await newPage(await wb.browser.get())
  try {
    await openWorkspace(page, wb.server, 'mysql')
    await page.locator('.object-tree__create').click()
    const dialog = page.locator('.create-database-dialog')
    await dialog.waitFor({ state: 'visible' })
    const charset = dialog.locator('.create-database-dialog__charset')
    await charset.getByText('utf8mb4', { exact: true }).waitFor()
    await screenshot(page, 'create-database-zh')

    await dialog.locator('.create-database-dialog__submit').click()
    assert.equal(await toastText(page, '请输入数据库名'), '请输入数据库名')

    await charset.click()
    await page.keyboard.type('latin1')
    await page.locator('.el-select-dropdown__item:visible', { hasText: /^latin1$/ }).click()
    await dialog.locator('.create-database-dialog__collation').getByText('latin1_swedish_ci').waitFor()
    await dialog.locator('.create-database-dialog__name input').fill(`  ${name} `)
    await dialog.locator('.create-database-dialog__name input').press('Enter')
    assert.equal(await toastText(page, '数据库创建成功'), '数据库创建成功')
    await dialog.waitFor({ state: 'hidden' })
    await treeRow(page, 'database', name).waitFor()
    assert.match(await mysqlRun(testbed().mysql, `SHOW CREATE DATABASE ${name}`), /CHARACTER SET latin1/)

    await setLanguage(page, 'en')
    await page.locator('.object-tree__create').click()
    await dialog.waitFor({ state: 'visible' })
    await charset.getByText('utf8mb4', { exact: true }).waitFor()
    await screenshot(page, 'create-database-en')
    assert.deepEqual(errors, [])
  } finally {
    await context.close()
  }
})

test('creating a PostgreSQL database switches the workspace to it', async (t) => {
  const routes = ['databases', 'database-structure', 'create-database']
  if (await skipWithout(t, wb.server, routes)) return
  const name = uniqueName('e2e_created')
  wb.dropPg.push(name)
  const { context, page, errors } = await newPage(await wb.browser.get())
  try {
    await openWorkspace(page, wb.server, 'postgresql')
    await page.locator('.object-tree__create').click()
    const dialog = page.locator('.create-database-dialog')
    await dialog.waitFor({ state: 'visible' })
    // PostgreSQL has no character-set choice here.
    assert.equal(await dialog.locator('.create-database-dialog__charset').count(), 0)
    await screenshot(page, 'create-database-pg-zh')
    await dialog.locator('.create-database-dialog__name input').fill(name)
    await dialog.locator('.create-database-dialog__submit').click()
    assert.equal(await toastText(page, '数据库创建成功'), '数据库创建成功')
    await treeRow(page, 'database', name).waitFor()

    const dsn = await page.evaluate(() => sessionStorage.getItem('dsn'))
    assert.match(Buffer.from(dsn, 'base64').toString(), new RegExp(`dbname=${name}( |$)`))
    await page.locator('.app-header__summary', { hasText: `/${name}` }).waitFor()
    assert.equal((await psqlRun(testbed().pg, 'postgres', `SELECT 1 FROM pg_database WHERE datname = '${name}'`)).trim(), '1')
    assert.deepEqual(errors, [])
  } finally {
    await context.close()
  }
})
