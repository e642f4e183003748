// The page frame as a browser sees it: start page, client routes, route guard and the
// language switch, against the real server binary.
import assert from 'node:assert/strict'
import path from 'node:path'
import { after, before, test } from 'node:test'
import { launchBrowser, makeTempDir, newPage, startServer } from './harness.mjs'

const TITLE = 'Orvanta - 数据库可视化工具'

let dir, server, browser

before(async () => {
  dir = await makeTempDir()
  server = await startServer(dir.path)
  browser = await launchBrowser()
})

after(async () => {
  await browser?.close()
  await server?.stop()
  await dir?.remove()
})

test('the root opens the login page of the app', async () => {
  const { context, page, errors } = await newPage(browser)
  try {
    await page.goto(`${server.url}/`)
    await page.waitForURL(`${server.url}/login`)
    assert.equal(await page.title(), TITLE)
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN')
    await page.locator('.login-page form').waitFor({ state: 'visible' })
    assert.equal(await page.locator('.app-header__title').textContent(), '数据库管理系统')
    await page.screenshot({ path: path.join(dir.path, 'login.png'), fullPage: true })
    assert.deepEqual(errors, [])
  } finally {
    await context.close()
  }
})

test('client routes load the app when opened directly', async () => {
  const { context, page, errors } = await newPage(browser)
  try {
    await page.goto(`${server.url}/history`)
    await page.locator('.history-page').waitFor({ state: 'visible' })
    assert.equal(new URL(page.url()).pathname, '/history')
    assert.equal(await page.title(), TITLE)

    // Never connected in this browser: the workspace sends the visitor to the login page.
    await page.goto(`${server.url}/database`)
    await page.waitForURL(`${server.url}/login`)
    await page.locator('.login-page').waitFor({ state: 'visible' })
    assert.deepEqual(errors, [])
  } finally {
    await context.close()
  }
})

test('the chosen language survives a reload', async () => {
  const { context, page } = await newPage(browser)
  try {
    await page.goto(`${server.url}/login`)
    const title = page.locator('.app-header__title')
    await title.waitFor()
    assert.equal(await title.textContent(), '数据库管理系统')

    await page.locator('.app-header__language').click()
    await page.getByRole('menuitem', { name: 'English' }).click()
    await page.waitForFunction(
      () => document.querySelector('.app-header__title')?.textContent === 'Database Management System',
    )
    assert.equal(await page.evaluate(() => localStorage.getItem('language')), 'en')

    await page.reload()
    await title.waitFor()
    assert.equal(await title.textContent(), 'Database Management System')
    await page.locator('.login-page form').waitFor({ state: 'visible' })
    await page.screenshot({ path: path.join(dir.path, 'login-en.png'), fullPage: true })
  } finally {
    await context.close()
  }
})

test('the server ends cleanly on SIGTERM', async () => {
  const status = await server.stop()
  assert.deepEqual(
    { code: status.code, signal: status.signal },
    { code: 0, signal: null },
    server.output(),
  )
})
