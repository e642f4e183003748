import { createServer, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import { createClient } from './client'
import { SqlPreviewClient } from './workspace'

// Answers /api/sql-preview/<kind> after the delay named in the body, echoing its `tag`.
let server: Server
let base: string

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = ''
    req.on('data', (c) => (body += c))
    req.on('end', () => {
      const b = JSON.parse(body || '{}')
      setTimeout(() => {
        if (b.fail) res.writeHead(400, { 'Content-Type': 'application/json' }).end('{"error":"table 参数不能为空"}')
        else if (b.noSql) res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"code":200}')
        else res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ code: 200, sql: `-- ${b.tag}` }))
      }, b.delay ?? 0)
    })
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api`
})

afterAll(async () => {
  server.closeAllConnections()
  await new Promise((resolve) => server.close(resolve))
})

describe('SQL preview caller', () => {
  test('an older answer of the same key is dropped, other keys are not', async () => {
    const p = new SqlPreviewClient(createClient(5_000, base))
    const older = p.preview('row-update', { tag: 'old', delay: 150 })
    const other = p.preview('row-update', { tag: 'other', delay: 150 }, 'another-key')
    const newer = p.preview('row-update', { tag: 'new', delay: 10 })
    expect(await Promise.all([older, other, newer])).toEqual([undefined, '-- other', '-- new'])
  })

  test('a stale failure is dropped too; a current one is thrown with the server text', async () => {
    const p = new SqlPreviewClient(createClient(5_000, base))
    const stale = p.preview('object', { fail: true, delay: 100 })
    const current = p.preview('object', { tag: 'x', delay: 0 })
    expect(await stale).toBeUndefined()
    expect(await current).toBe('-- x')
    await expect(p.preview('object', { fail: true })).rejects.toThrow('table 参数不能为空')
  })

  test('an answer without sql text gives the empty text', async () => {
    const p = new SqlPreviewClient(createClient(5_000, base))
    expect(await p.preview('row-insert', { noSql: true })).toBe('')
  })
})
