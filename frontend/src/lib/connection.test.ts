import { describe, expect, test } from 'vitest'
import { decodeDsn, dsnParts, headerSummary, summaryOf } from './connection'

const b64 = (s: string) => Buffer.from(s, 'utf8').toString('base64')

describe('connection summary', () => {
  test.each([
    ['a summary of the workspace wins', 'u@h:1/db', null, 'u@h:1/db'],
    ['blanks around it are dropped', '  u@h:1  ', null, 'u@h:1'],
    ['only the at sign and colon is ignored', '@:', '{"username":"root","host":"127.0.0.1","port":"3306","database":""}', 'root@127.0.0.1:3306'],
    ['at-colon-slash is ignored', '@:/shop', '{"username":"root","host":"127.0.0.1","port":"3306","database":"shop"}', 'root@127.0.0.1:3306/shop'],
    ['numbers in dbConfig count as text', '', '{"username":"root","host":"h","port":3306}', 'root@h:3306'],
    ['a missing part empties the server half', '', '{"username":"","host":"h","port":"1","database":"x"}', '/x'],
    ['unreadable dbConfig', '', '{oops', ''],
    ['dbConfig that is not an object', '', '"text"', ''],
    ['no dbConfig', '', null, ''],
  ])('%s', (_n, sqlinfo, config, want) => {
    expect(headerSummary(sqlinfo, config)).toBe(want)
  })

  test.each([
    ['mysql', 'root:p@ss:w@tcp(127.0.0.1:3306)/shop?charset=utf8mb4', 'root@127.0.0.1:3306/shop'],
    ['mysql', 'root:pw@tcp(db.local:3307)/', 'root@db.local:3307'],
    ['postgresql', 'host=127.0.0.1 port=5432 user=alice password=pw dbname=crm sslmode=disable', 'alice@127.0.0.1:5432/crm'],
    ['mysql', 'not a dsn', '@:'],
  ])('%s DSN %s', (kind, dsn, want) => {
    expect(summaryOf(dsnParts(kind, decodeDsn(b64(dsn))))).toBe(want)
  })

  test('an undecodable DSN reads as empty', () => {
    expect(decodeDsn('***')).toBe('')
  })
})
