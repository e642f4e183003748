// The query history page against the real server: records written by executions, the detail
// dialog, the retention setting both ways and clearing.
import assert from 'node:assert/strict'
import { test } from 'node:test'
import { newPage, screenshot, toastText } from './harness.mjs'
import { connect, postJson, setLanguage, skipWithout, useWorkbench } from './workbench.mjs'

const wb = useWorkbench()

const HISTORY_ROUTES = [
  'query-history/list',
  'query-history/config',
  'query-history/config/save',
  'query-history/clear',
]

test('an empty history shows no rows and a total of 0', async (t) => {
  if (await skipWithout(t, wb.server, HISTORY_ROUTES, { needsTestbed: false })) return
  await postJson(wb.server, 'query-history/clear')
  const { context, page, errors } = await newPage(await wb.browser.get())
  try {
    await page.goto(`${wb.server.url}/history`)
    await page.locator('.history-page__table .el-table__empty-block').waitFor()
    assert.equal(await page.locator('.history-page__table .el-table__body tr').count(), 0)
    assert.match(await page.locator('.history-page__pager .el-pagination__total').textContent(), /\b0\b/)
    assert.deepEqual(errors, [])
  } finally {
    await context.close()
  }
})

test('the history page lists, shows, keeps and clears records', async (t) => {
  if (await skipWithout(t, wb.server, [...HISTORY_ROUTES, 'execute-sql'])) return
  const conn = await connect(wb.server, 'mysql')
  await postJson(wb.server, 'query-history/config/save', { max_records: 10000, max_days: 0 })
  await postJson(wb.server, 'query-history/clear')
  // A failing query leaves no record, a failing modifying statement does: the second one
  // is the failed record.
  for (const sql of ['SELECT 1 AS one', 'DELETE FROM e2e_no_such_table']) {
    await postJson(wb.server, 'execute-sql', { ...conn, database: 'mysql', sql, page: 1, pageSize: 3000 })
  }
  // Records are written in the background: wait until both are listed.
  const deadline = Date.now() + 20_000
  for (;;) {
    const { data } = await postJson(wb.server, 'query-history/list', { page: 1, page_size: 50 })
    if (data.total >= 2) break
    assert.ok(Date.now() < deadline, `the two executions never showed up in the history: ${JSON.stringify(data)}`)
    await new Promise((r) => setTimeout(r, 100))
  }

  const { context, page, errors } = await newPage(await wb.browser.get())
  try {
    await page.goto(`${wb.server.url}/history`)
    const rows = page.locator('.history-page__table .el-table__body tr')
    await rows.nth(1).waitFor()
    assert.equal(await rows.count(), 2)
    // Newest first: the failed statement leads, with the red mark; the other has the check.
    assert.equal(await rows.nth(0).locator('.history-page__status--error').count(), 1)
    assert.equal(await rows.nth(1).locator('.history-page__status--ok').count(), 1)
    assert.match(await rows.nth(1).textContent(), /SELECT 1 AS one/)
    await screenshot(page, 'history-zh')

    await rows.nth(0).click()
    const detail = page.locator('.history-detail')
    await detail.waitFor({ state: 'visible' })
    assert.match(await detail.locator('.history-detail__error').textContent(), /e2e_no_such_table/)
    assert.equal(await detail.locator('.history-detail__sql').textContent(), 'DELETE FROM e2e_no_such_table')
    await screenshot(page, 'history-detail-zh')
    await detail.locator('.el-dialog__headerbtn').click()
    await detail.waitFor({ state: 'hidden' })
    await rows.nth(1).click()
    await detail.waitFor({ state: 'visible' })
    assert.equal(await detail.locator('.history-detail__error').count(), 0)
    await detail.locator('.el-dialog__headerbtn').click()

    // Retention: the stored 10000 records mark the first choice; saving 7 days sends 0 and 7.
    await page.locator('.history-page__config').click()
    const drawer = page.locator('.history-config')
    await drawer.waitFor({ state: 'visible' })
    const radios = drawer.locator('.el-radio')
    assert.equal(await radios.count(), 5)
    assert.match(await radios.nth(0).getAttribute('class'), /is-checked/)
    await screenshot(page, 'history-config-zh')
    await radios.nth(1).click()
    const saved = page.waitForRequest((r) => r.url().endsWith('/api/query-history/config/save'))
    await drawer.locator('.history-config__save').click()
    assert.deepEqual((await saved).postDataJSON(), { max_records: 0, max_days: 7 })
    assert.equal(await toastText(page, '配置已保存'), '配置已保存')
    await drawer.waitFor({ state: 'hidden' })
    assert.deepEqual((await postJson(wb.server, 'query-history/config')).data, { max_records: 0, max_days: 7 })

    // A reload reads the setting back into the choice.
    await page.reload()
    await page.locator('.history-page__config').click()
    await drawer.waitFor({ state: 'visible' })
    assert.match(await radios.nth(1).getAttribute('class'), /is-checked/)
    await radios.nth(4).click()
    const unlimited = page.waitForRequest((r) => r.url().endsWith('/api/query-history/config/save'))
    await drawer.locator('.history-config__save').click()
    assert.deepEqual((await unlimited).postDataJSON(), { max_records: 0, max_days: 0 })
    await drawer.waitFor({ state: 'hidden' })

    // Clearing asks first, then empties the table without listing again.
    let listed = 0
    page.on('request', (r) => r.url().endsWith('/api/query-history/list') && listed++)
    await page.locator('.history-page__clear').click()
    await page.locator('.el-popconfirm').getByRole('button').last().click()
    assert.equal(await toastText(page, '历史记录已清空'), '历史记录已清空')
    await page.locator('.history-page__table .el-table__empty-block').waitFor()
    assert.match(await page.locator('.history-page__pager .el-pagination__total').textContent(), /\b0\b/)
    assert.equal(listed, 0)
    assert.equal((await postJson(wb.server, 'query-history/list', { page: 1, page_size: 50 })).data.total, 0)

    await setLanguage(page, 'en')
    await page.locator('.history-page__title').filter({ hasText: 'Query History' }).waitFor()
    await page.locator('.history-page__config').click()
    await drawer.waitFor({ state: 'visible' })
    await screenshot(page, 'history-config-en')
    assert.deepEqual(errors, [])
  } finally {
    await context.close()
  }
})
