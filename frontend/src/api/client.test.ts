import { createServer, type IncomingMessage, type Server } from 'node:http'
import type { AddressInfo } from 'node:net'
import { afterAll, beforeAll, describe, expect, test } from 'vitest'
import { ApiError, createClient, errorText } from './client'

interface Seen {
  method?: string
  url?: string
  contentType?: string
  body: string
}

// A loopback server answering each path with a fixed status and body; /hang never answers.
const answers: Record<string, { status: number; body: string }> = {
  '/api/ok': { status: 200, body: '{"code":200,"sql":"SELECT 1;"}' },
  '/api/bad-request': { status: 400, body: '{"error":"dsn 参数格式不正确"}' },
  '/api/empty-500': { status: 500, body: '' },
  '/api/not-found': { status: 404, body: '{"message":"API endpoint not found"}' },
  '/api/stage-key': { status: 500, body: '{"query_error":"table missing"}' },
  '/api/blank-error': { status: 500, body: '{"error":""}' },
  '/api/non-text-error': { status: 400, body: '{"error":{"code":1}}' },
}

let server: Server
let base: string
let seen: Seen = { body: '' }

beforeAll(async () => {
  server = createServer((req: IncomingMessage, res) => {
    let body = ''
    req.on('data', (c) => (body += c))
    req.on('end', () => {
      seen = { method: req.method, url: req.url, contentType: req.headers['content-type'], body }
      if (req.url === '/api/hang') return
      const a = answers[req.url ?? ''] ?? { status: 404, body: '' }
      res.writeHead(a.status, { 'Content-Type': 'application/json' }).end(a.body)
    })
  })
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve))
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}/api`
})

afterAll(async () => {
  server.closeAllConnections()
  await new Promise((resolve) => server.close(resolve))
})

async function failure(p: Promise<unknown>): Promise<ApiError> {
  const e = await p.then(
    () => undefined,
    (err: unknown) => err,
  )
  expect(e).toBeInstanceOf(ApiError)
  return e as ApiError
}

describe('API client', () => {
  test('posts JSON under /api and resolves a success answer', async () => {
    const r = await createClient(5_000, base).post('/ok', { dbType: 'mysql', dsn: 'eA==' })
    expect(r.data).toEqual({ code: 200, sql: 'SELECT 1;' })
    expect(seen).toEqual({
      method: 'POST',
      url: '/api/ok',
      contentType: 'application/json',
      body: '{"dbType":"mysql","dsn":"eA=="}',
    })
  })

  test.each([
    ['error text of the answer', '/bad-request', 400, 'dsn 参数格式不正确'],
    ['empty body', '/empty-500', 500, 'Request failed with status code 500'],
    ['answer without error', '/not-found', 404, 'Request failed with status code 404'],
    ['failure under another key', '/stage-key', 500, 'Request failed with status code 500'],
    ['blank error', '/blank-error', 500, 'Request failed with status code 500'],
    ['error that is not text', '/non-text-error', 400, 'Request failed with status code 400'],
  ])('failure answer: %s', async (_name, path, status, message) => {
    const e = await failure(createClient(5_000, base).post(path, {}))
    expect(e.status).toBe(status)
    expect(e.message).toBe(message)
    expect(errorText(e)).toBe(message)
  })

  test('keeps the answer body for callers that read other keys', async () => {
    const e = await failure(createClient(5_000, base).post('/stage-key', {}))
    expect(e.data).toEqual({ query_error: 'table missing' })
  })

  test('a time-out has no status and the client text', async () => {
    const e = await failure(createClient(150, base).post('/hang', {}))
    expect(e.status).toBe(0)
    expect(e.message).toBe('timeout of 150ms exceeded')
  })

  test('a refused connection has no status', async () => {
    const probe = createServer()
    await new Promise<void>((resolve) => probe.listen(0, '127.0.0.1', resolve))
    const port = (probe.address() as AddressInfo).port
    await new Promise((resolve) => probe.close(resolve))
    const e = await failure(createClient(5_000, `http://127.0.0.1:${port}/api`).post('/ok', {}))
    expect(e.status).toBe(0)
    expect(e.message).not.toBe('')
  })
})
