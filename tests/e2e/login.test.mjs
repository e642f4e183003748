// The connection page against the real server and the test bed's MariaDB and PostgreSQL:
// form rules, test, connect, saved profiles, and the header on the workspace.
import assert from 'node:assert/strict'
import { after, before, describe, test } from 'node:test'
import {
  launchBrowser,
  makeTempDir,
  missingEndpoints,
  mysqlRun,
  newPage,
  screenshot,
  startServer,
  testbed,
  toastText,
} from './harness.mjs'

const bed = testbed()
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

function field(page, label) {
  return page.locator('.login-form .el-form-item').filter({ has: page.locator(`label:text-is("${label}")`) })
}

async function fill(page, label, value) {
  await field(page, label).locator('input').fill(value)
}

async function fillMysql(page, nickname) {
  await fill(page, '连接名称', nickname)
  await fill(page, '主机地址', bed.mysql.host)
  await fill(page, '端口', String(bed.mysql.port))
  await fill(page, '用户名', bed.mysql.user)
  await fill(page, '密码', bed.mysql.password)
}

async function chooseType(page, label) {
  await page.locator('.login-form__type').click()
  await page.locator('.el-select-dropdown__item:visible', { hasText: label }).click()
}

describe('connection page', { skip: bed ? false : 'no test bed (TL_TEST_* unset)' }, () => {
  test('form rules stop the test with their messages', async () => {
    const { context, page, errors } = await newPage(browser)
    try {
      await page.goto(`${server.url}/login`)
      await fillMysql(page, '')
      await fill(page, '端口', '33a')
      await page.locator('.login-form__test').click()
      const messages = page.locator('.el-form-item__error')
      await messages.nth(1).waitFor()
      assert.deepEqual(await messages.allTextContents(), ['名称必填', '请输入 1-65535 之间的端口号'])
      for (const bad of ['0', '65536']) {
        await fill(page, '端口', bad)
        await page.locator('.login-form__test').click()
        await page.locator('.el-form-item__error', { hasText: '请输入 1-65535 之间的端口号' }).waitFor()
      }
      // A port with blanks around it passes the rules (the server then judges it).
      await fill(page, '连接名称', 'e2e-bad')
      await fill(page, '端口', ` ${bed.mysql.port} `)
      await page.locator('.login-form__test').click()
      await toastText(page, '测试')
      await page.locator('.el-form-item__error').first().waitFor({ state: 'detached', timeout: 5000 })
      // A wrong password fails at the server, with its text.
      await page.locator('.el-message').first().waitFor({ state: 'detached', timeout: 10_000 })
      await fill(page, '端口', String(bed.mysql.port))
      await fill(page, '密码', 'not-the-password')
      await page.locator('.login-form__test').click()
      assert.match(await toastText(page, '测试失败'), /^测试失败: .*Access denied/)
      assert.equal(await page.locator('.login-form__connect').isDisabled(), true)
      await fill(page, '端口', '0')
      await fill(page, '连接名称', '')
      await page.locator('.login-form__test').click()
      await page.locator('.el-form-item__error').nth(1).waitFor()
      await screenshot(page, 'login-rules-zh')
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  test('test, connect, reconnect by double click, delete the profile', async () => {
    const { context, page, errors } = await newPage(browser)
    try {
      await page.goto(`${server.url}/login`)
      await page.locator('.login-page__empty', { hasText: '暂无保存的连接' }).waitFor()
      await fillMysql(page, 'e2e-maria')
      await page.locator('.login-form__test').click()
      await toastText(page, '连接测试成功')
      await page.locator('.login-form__ready', { hasText: 'MySQL 连接已通过' }).waitFor()
      // A successful test saves the profile and the list is reloaded.
      await page.locator('.profile[data-nickname="e2e-maria"]').waitFor()
      await screenshot(page, 'login-tested-zh')

      await page.locator('.login-form__connect').click()
      await page.waitForURL(`${server.url}/database`)
      const summary = `${bed.mysql.user}@${bed.mysql.host}:${bed.mysql.port}`
      await page.locator('.app-header__summary', { hasText: summary }).waitFor()
      const stored = await page.evaluate(() => ({
        dbType: sessionStorage.getItem('dbType'),
        dsn: sessionStorage.getItem('dsn'),
        token: localStorage.getItem('token'),
        dbConfig: JSON.parse(localStorage.getItem('dbConfig')),
      }))
      assert.equal(stored.dbType, 'mysql')
      assert.match(Buffer.from(stored.dsn, 'base64').toString(), /@tcp\(127\.0\.0\.1:\d+\)\//)
      assert.notEqual(stored.token, null)
      assert.equal(stored.dbConfig.nickname, 'e2e-maria')
      assert.equal(stored.dbConfig.database, '')
      assert.equal('password' in stored.dbConfig, false)
      // Nothing of the connection is in the address.
      assert.equal(page.url(), `${server.url}/database`)

      // Logout forgets dbConfig but keeps the token: the workspace stays reachable.
      await page.locator('.app-header__logout').click()
      await page.waitForURL(`${server.url}/login`)
      assert.equal(await page.evaluate(() => localStorage.getItem('dbConfig')), null)
      assert.equal(await page.locator('.app-header__summary').count(), 0)
      await page.locator('.profile[data-nickname="e2e-maria"]').dblclick()
      await page.waitForURL(`${server.url}/database`)
      await page.locator('.app-header__summary', { hasText: summary }).waitFor()

      await page.goto(`${server.url}/login`)
      await page.locator('.profile[data-nickname="e2e-maria"] .profile__edit').click()
      assert.equal(await page.locator('.login-page__heading').textContent(), '编辑连接: e2e-maria')
      assert.equal(await field(page, '主机地址').locator('input').inputValue(), bed.mysql.host)
      await page.locator('.profile[data-nickname="e2e-maria"] .profile__delete').click()
      await page.locator('.el-message-box', { hasText: '确定删除此连接？' }).waitFor()
      await page.locator('.el-message-box__btns .el-button--primary').click()
      await toastText(page, '连接已删除')
      assert.equal(await page.locator('.profile[data-nickname="e2e-maria"]').count(), 0)
      // The profile being edited is gone: the form is back to its start values.
      assert.equal(await page.locator('.login-page__heading').textContent(), '新建连接')
      assert.equal(await field(page, '连接名称').locator('input').inputValue(), '')
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  test('a failing connect by double click stays on the page with its message', async () => {
    const { context, page } = await newPage(browser)
    await mysqlRun(bed.mysql, "CREATE USER IF NOT EXISTS 'e2e_gone'@'127.0.0.1' IDENTIFIED BY 'pw-gone'")
    try {
      await page.goto(`${server.url}/login`)
      await fillMysql(page, 'e2e-gone')
      await fill(page, '用户名', 'e2e_gone')
      await fill(page, '密码', 'pw-gone')
      await page.locator('.login-form__test').click()
      await toastText(page, '连接测试成功')
      // The account goes away; a double click connects without a test and fails.
      await mysqlRun(bed.mysql, "DROP USER 'e2e_gone'@'127.0.0.1'")
      await page.locator('.profile[data-nickname="e2e-gone"]').dblclick()
      assert.match(await toastText(page, '连接失败'), /^连接失败: .*e2e_gone/)
      assert.equal(new URL(page.url()).pathname, '/login')
    } finally {
      await mysqlRun(bed.mysql, "DROP USER IF EXISTS 'e2e_gone'@'127.0.0.1'")
      await context.close()
    }
  })

  test('PostgreSQL: test loads the database list and picks the default', async (t) => {
    const missing = await missingEndpoints(server, ['/api/user-databases'])
    const { context, page, errors } = await newPage(browser)
    try {
      await page.goto(`${server.url}/login`)
      await chooseType(page, 'PostgreSQL')
      assert.equal(await field(page, '端口').locator('input').inputValue(), '5432')
      await fill(page, '连接名称', 'e2e-pg')
      await fill(page, '主机地址', bed.pg.host)
      await fill(page, '端口', String(bed.pg.port))
      await fill(page, '用户名', bed.pg.user)
      await fill(page, '密码', bed.pg.password)
      await fill(page, '数据库', 'postgres')
      await page.locator('.login-form__test').click()
      await toastText(page, '连接测试成功')
      await page.locator('.login-form__ready', { hasText: 'PostgreSQL 连接已通过' }).waitFor()
      if (missing.length > 0) {
        await toastText(page, '获取数据库列表失败')
        t.skip(`server lacks ${missing.join(', ')}`)
        return
      }
      const choice = field(page, '数据库').locator('.el-select')
      await choice.click()
      await page.locator('.el-select-dropdown__item:visible', { hasText: 'postgres' }).first().waitFor()
      await page.keyboard.press('Escape')
      await screenshot(page, 'login-pg-zh')
      // Switching the type back clears the tested state.
      await chooseType(page, 'MySQL')
      assert.equal(await page.locator('.login-form__connect').isDisabled(), true)
      await chooseType(page, 'PostgreSQL')
      assert.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })

  test('English catalogue on the connection page', async () => {
    const { context, page } = await newPage(browser)
    try {
      await page.goto(`${server.url}/login`)
      await page.evaluate(() => localStorage.setItem('language', 'en'))
      await page.reload()
      await page.locator('.login-page__heading', { hasText: 'New' }).waitFor()
      await page.locator('.login-form__test', { hasText: 'Test' }).waitFor()
      await fill(page, 'Conn Name', '')
      await page.locator('.login-form__test').click()
      await page.locator('.el-form-item__error', { hasText: 'Name required' }).waitFor()
      await page.locator('.login-form__ssh').click()
      await page.locator('label:text-is("SSH Host")').waitFor()
      await screenshot(page, 'login-ssh-en')
    } finally {
      await context.close()
    }
  })
})
