// The table designer in the workspace against the real servers: a table created in the
// create dialog shows in the tree, and edits of its columns, indexes and foreign keys reach
// the database as DDL.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { mysqlRun, newPage, psqlRun, screenshot, testbed, toastText } from './harness.mjs'
import {
  openWorkspace,
  setLanguage,
  skipWithout,
  treeCommand,
  treeRow,
  uniqueName,
  useWorkbench,
} from './workbench.mjs'

const ROUTES = [
  'databases',
  'database-structure',
  'data-type',
  'table-structure',
  'table-comment',
  'table-indexes',
  'table-foreign-keys',
  'execute-real',
]

const wb = useWorkbench()

// Chooses a type from the row's filterable type list by typing part of it.
async function chooseType(page, dialog, row, key) {
  await dialog.locator('.column-table__type').nth(row).click()
  await page.keyboard.type(key)
  await page
    .locator('.column-table__types:visible .el-select-dropdown__item')
    .filter({ has: page.locator('.column-table__type-key', { hasText: new RegExp(`^${key}$`) }) })
    .click()
}

async function fillColumn(page, dialog, row, { name, type, length, pk, notNull, autoIncrement, comment }) {
  await dialog.locator('.column-table__name input').nth(row).fill(name)
  if (type) await chooseType(page, dialog, row, type)
  if (length) await dialog.locator('.column-table__length input').nth(row).fill(length)
  if (pk) await dialog.locator('.column-table__pk').nth(row).click()
  if (notNull) await dialog.locator('.column-table__not-null').nth(row).click()
  if (autoIncrement) await dialog.locator('.column-table__auto-increment').nth(row).click()
  if (comment) await dialog.locator('.column-table__comment input').nth(row).fill(comment)
}

// Waits until the SQL box holds text matching `pattern`; returns the text.
async function boxText(dialog, pattern) {
  const box = dialog.locator('.sql-box__text textarea')
  await assert.doesNotReject(
    box.page().waitForFunction(
      ([el, src]) => new RegExp(src).test(el.value),
      [await box.elementHandle(), pattern.source],
      { timeout: 10_000 },
    ),
    `SQL box never matched ${pattern}`,
  )
  return box.inputValue()
}

async function chooseSection(page, dialog, label) {
  await dialog.locator('.edit-table-dialog__section').click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: label }).click()
}

// Runs the box and waits for the dialog to close; the tree then reloads closed, so the
// database is opened again.
async function execute(dialog, success, database) {
  const page = dialog.page()
  await dialog.locator('.designer-dialog__execute').click()
  assert.equal(await toastText(page, success), success)
  await dialog.waitFor({ state: 'hidden' })
  await treeRow(page, 'database', database).click()
}

test('MySQL: create a table, then edit its columns, indexes and foreign keys', async (t) => {
  if (await skipWithout(t, wb.server, ROUTES)) return
  const bed = testbed()
  const db = uniqueName('e2e_designer')
  wb.dropMysql.push(db)
  await mysqlRun(bed.mysql, `CREATE DATABASE ${db}; CREATE TABLE ${db}.users (id INT PRIMARY KEY, email VARCHAR(80));`)
  const { context, page, errors } = await newPage(await wb.browser.get())
  try {
    await openWorkspace(page, wb.server, 'mysql')
    await treeRow(page, 'database', db).click()
    await treeCommand(page, 'database', db, 'createTable')
    const create = page.locator('.create-table-dialog')
    await create.waitFor({ state: 'visible' })

    // The first catalogue type is the default of a new row; no name means no SQL yet.
    await assert.doesNotReject(
      create.locator('.column-table__type').first().getByText('TINYINT').waitFor(),
    )
    await create.locator('.create-table-dialog__table input').fill('orders')
    assert.equal(await create.locator('.sql-box__text textarea').inputValue(), '')
    assert.equal(await create.locator('.designer-dialog__execute').isDisabled(), true)

    await create.locator('.create-table-dialog__comment input').fill('订单')
    await fillColumn(page, create, 0, { name: 'id', type: 'INT' })
    // Auto increment opens only to an integer primary key.
    assert.equal(await create.locator('.column-table__auto-increment input').first().isDisabled(), true)
    await create.locator('.column-table__pk').first().click()
    await create.locator('.column-table__auto-increment').first().click()
    for (const [i, col] of [
      { name: 'user_id', type: 'INT', notNull: true },
      { name: 'note', type: 'VARCHAR', length: '40', comment: '备注' },
    ].entries()) {
      await create.locator('.column-table__add').click()
      await fillColumn(page, create, i + 1, col)
    }
    await create.locator('.column-table__add').click() // a row without a name is left out
    const sql = await boxText(create, /`note` VARCHAR\(40\)/)
    assert.match(sql, /^CREATE TABLE `orders` \(/)
    assert.match(sql, /`id` INT NOT NULL AUTO_INCREMENT/)
    assert.match(sql, /PRIMARY KEY \(`id`\)/)
    assert.match(sql, /COMMENT '订单';$/)
    await screenshot(page, 'designer-create-zh')
    await execute(create, '建表成功', db)

    // The tree was reloaded: the new table is under its database.
    await treeRow(page, 'table', 'orders').waitFor()
    const ddl = await mysqlRun(bed.mysql, `SHOW CREATE TABLE ${db}.orders`)
    assert.match(ddl, /AUTO_INCREMENT/)
    assert.match(ddl, /COMMENT='订单'/)

    // Columns: an untouched form has nothing to run.
    await treeCommand(page, 'table', 'orders', 'editStructure')
    const edit = page.locator('.edit-table-dialog')
    await edit.waitFor({ state: 'visible' })
    await edit.locator('.column-table__name input').nth(2).waitFor()
    assert.equal(await edit.locator('.column-table__name input').nth(2).inputValue(), 'note')
    assert.equal(await edit.locator('.column-table__pk input').first().isDisabled(), true)
    await edit.locator('.designer-dialog__execute').click()
    assert.equal(await toastText(page, '没有需要修改的内容'), '没有需要修改的内容')

    await edit.locator('.column-table__name input').nth(2).fill('remark')
    await edit.locator('.column-table__length input').nth(2).fill('60')
    await edit.locator('.column-table__add').click()
    await fillColumn(page, edit, 3, { name: 'created', type: 'DATETIME' })
    const alter = await boxText(edit, /ADD COLUMN `created` DATETIME/)
    assert.match(alter, /CHANGE COLUMN `note` `remark` VARCHAR\(60\)/)
    await screenshot(page, 'designer-edit-fields-zh')
    await execute(edit, '修改成功', db)
    const cols = await mysqlRun(
      bed.mysql,
      `SELECT COLUMN_NAME, COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA='${db}' AND TABLE_NAME='orders' ORDER BY ORDINAL_POSITION`,
    )
    assert.equal(cols.trim(), 'id\tint(11)\nuser_id\tint(11)\nremark\tvarchar(60)\ncreated\tdatetime')

    // Indexes.
    await treeCommand(page, 'table', 'orders', 'editStructure')
    await edit.waitFor({ state: 'visible' })
    await chooseSection(page, edit, '编辑索引')
    assert.equal(await edit.locator('.designer-dialog__execute').isDisabled(), true)
    await edit.locator('.index-section__add').click()
    await edit.locator('.index-section__name input').first().fill('ix_user')
    await edit.locator('.index-section__columns').first().click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: 'user_id' }).click()
    await page.keyboard.press('Escape')
    assert.equal(await boxText(edit, /CREATE INDEX/), 'CREATE INDEX `ix_user` ON `orders` (`user_id`);')
    await screenshot(page, 'designer-edit-indexes-zh')
    await execute(edit, '修改成功', db)
    assert.match(await mysqlRun(bed.mysql, `SHOW INDEX FROM ${db}.orders WHERE Key_name='ix_user'`), /user_id/)

    // Foreign keys: the name follows the chosen columns.
    await treeCommand(page, 'table', 'orders', 'editStructure')
    await edit.waitFor({ state: 'visible' })
    await chooseSection(page, edit, '编辑外键')
    await edit.locator('.fk-section__add').click()
    await edit.locator('.fk-section__column').first().click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: /^user_id$/ }).click()
    await edit.locator('.fk-section__table').first().click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: /^users$/ }).click()
    await edit.locator('.fk-section__ref-column').first().click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: /^id$/ }).click()
    assert.equal(await edit.locator('.fk-section__name input').first().inputValue(), 'fk_orders_user_id_users_id')
    await edit.locator('.fk-section__on-delete').first().click()
    await page.locator('.el-select-dropdown__item:visible', { hasText: /^CASCADE$/ }).click()
    assert.equal(
      await boxText(edit, /ON DELETE CASCADE/),
      'ALTER TABLE `orders` ADD CONSTRAINT `fk_orders_user_id_users_id` FOREIGN KEY (`user_id`) ' +
        'REFERENCES `users` (`id`) ON DELETE CASCADE ON UPDATE RESTRICT;',
    )
    await screenshot(page, 'designer-edit-foreign-keys-zh')
    await execute(edit, '修改成功', db)
    const fk = await mysqlRun(
      bed.mysql,
      `SELECT CONSTRAINT_NAME, REFERENCED_TABLE_NAME, DELETE_RULE FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA='${db}'`,
    )
    assert.equal(fk.trim(), 'fk_orders_user_id_users_id\tusers\tCASCADE')

    // Removing the last key disables that section's execute button.
    await treeCommand(page, 'table', 'orders', 'editStructure')
    await edit.waitFor({ state: 'visible' })
    await chooseSection(page, edit, '编辑外键')
    await edit.locator('.fk-section__delete').first().click()
    assert.equal(await edit.locator('.designer-dialog__execute').isDisabled(), true)
    assert.match(await boxText(edit, /DROP FOREIGN KEY/), /DROP FOREIGN KEY `fk_orders_user_id_users_id`/)

    // Once typed into, the box keeps the user's text whatever the form does: a change of the
    // form asks for no fresh SQL, and the box's text is what runs.
    await chooseSection(page, edit, '编辑字段')
    const box = edit.locator('.sql-box__text textarea')
    await box.fill('SELECT 1')
    let previews = 0
    page.on('request', (r) => r.url().includes('/api/sql-preview/') && previews++)
    await edit.locator('.column-table__comment input').first().fill('key')
    assert.equal(await box.inputValue(), 'SELECT 1')
    const ran = page.waitForRequest((r) => r.url().endsWith('/api/execute-real'))
    await execute(edit, '修改成功', db)
    assert.equal((await ran).postDataJSON().sql, 'SELECT 1')
    assert.equal(previews, 0)

    await setLanguage(page, 'en')
    await treeRow(page, 'database', db).click()
    await treeCommand(page, 'table', 'orders', 'editStructure')
    await edit.waitFor({ state: 'visible' })
    await edit.locator('.column-table__name input').nth(3).waitFor()
    await screenshot(page, 'designer-edit-fields-en')
    await chooseSection(page, edit, 'Edit Table Name')
    await edit.locator('.name-section__name input').fill('orders_renamed')
    assert.equal(await boxText(edit, /RENAME/), `RENAME TABLE \`orders\` TO \`orders_renamed\`;`)
    await screenshot(page, 'designer-edit-name-en')
    await chooseSection(page, edit, 'Edit Foreign Keys')
    await edit.locator('.fk-section__name input').first().waitFor()
    // A loaded key's referenced table shows as the tree's table, not as database.table.
    await edit.locator('.fk-section__table').first().getByText('users', { exact: true }).waitFor()
    await screenshot(page, 'designer-edit-foreign-keys-en')
    await edit.locator('.designer-dialog__cancel').click()
    await treeCommand(page, 'database', db, 'createTable')
    await create.waitFor({ state: 'visible' })
    await screenshot(page, 'designer-create-en')
    await create.locator('.designer-dialog__cancel').click()
    assert.deepEqual(errors, [])
  } finally {
    await context.close()
  }
})

test('PostgreSQL: create a table in a schema, then rename and retype a column', async (t) => {
  if (await skipWithout(t, wb.server, ROUTES)) return
  const bed = testbed()
  const db = uniqueName('e2e_designer')
  wb.dropPg.push(db)
  await psqlRun(bed.pg, 'postgres', `CREATE DATABASE ${db}`)
  // The tree lists a schema only when it holds a table or a view.
  await psqlRun(bed.pg, db, 'CREATE TABLE public.seed (id INT)')
  const { context, page, errors } = await newPage(await wb.browser.get())
  try {
    await openWorkspace(page, wb.server, 'postgresql', { database: db })
    await treeCommand(page, 'schema', 'public', 'createTable')
    const create = page.locator('.create-table-dialog')
    await create.waitFor({ state: 'visible' })
    await create.locator('.create-table-dialog__table input').fill('items')
    await fillColumn(page, create, 0, { name: 'id', type: 'INT', pk: true })
    await create.locator('.column-table__add').click()
    await fillColumn(page, create, 1, { name: 'name', type: 'VARCHAR', length: '20', comment: 'label' })
    const sql = await boxText(create, /COMMENT ON COLUMN/)
    assert.match(sql, /^CREATE TABLE "public"\."items" \(/)
    await execute(create, '建表成功', db)
    await treeRow(page, 'table', 'items').waitFor()

    await treeCommand(page, 'table', 'items', 'editStructure')
    const edit = page.locator('.edit-table-dialog')
    await edit.waitFor({ state: 'visible' })
    await edit.locator('.column-table__name input').nth(1).waitFor()
    await edit.locator('.column-table__name input').nth(1).fill('title')
    await chooseType(page, edit, 1, 'TEXT')
    await edit.locator('.column-table__length input').nth(1).fill('') // TEXT takes no length
    // PostgreSQL renames first, then changes the renamed column.
    const alter = await boxText(edit, /TYPE TEXT;/)
    assert.match(alter, /^ALTER TABLE "public"\."items" RENAME COLUMN "name" TO "title";\n/)
    assert.match(alter, /ALTER COLUMN "title" TYPE TEXT/)
    await execute(edit, '修改成功', db)
    const cols = await psqlRun(
      bed.pg,
      db,
      "SELECT column_name || ':' || data_type FROM information_schema.columns WHERE table_name = 'items' ORDER BY ordinal_position",
    )
    assert.equal(cols.trim(), 'id:integer\ntitle:text')
    assert.deepEqual(errors, [])
  } finally {
    await context.close()
  }
})
