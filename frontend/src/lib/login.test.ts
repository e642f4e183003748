import { describe, expect, test } from 'vitest'
import {
  dbConfigOf,
  defaultDatabase,
  fingerprint,
  portValid,
  profileToForm,
  requestPayload,
  startValues,
  upsertProfile,
} from './login'

describe('connection form', () => {
  test.each([
    ['0', false], ['65536', false], ['33a', false], ['', false], ['-1', false],
    [' 3306 ', true], ['1', true], ['65535', true], ['5432', true],
  ])('port %j valid: %s', (port, want) => {
    expect(portValid(port)).toBe(want)
  })

  test.each([
    [['postgres', 'template1', 'alice', 'shop'], 'alice', 'alice'],
    [['postgres', 'template1', 'alice', 'shop'], 'bob', 'alice'],
    [['postgres', 'template1', 'shop'], 'bob', 'shop'],
    [['postgres', 'template0', 'template1'], ' bob ', 'postgres'],
    [['x', 'bob'], ' bob ', 'bob'],
    [[], 'bob', undefined],
  ])('default database of %j for %j', (list, user, want) => {
    expect(defaultDatabase(list, user)).toBe(want)
  })

  test('the fingerprint covers server settings only, ports as text', () => {
    const a = fingerprint({ ...startValues(), port: 5432, nickname: 'a', database: 'x' })
    const b = fingerprint({ ...startValues(), port: '5432', nickname: 'b', database: 'y' })
    expect(a).toBe(b)
    expect(JSON.parse(a)).toEqual({
      dbType: 'mysql', host: '127.0.0.1', port: '5432', username: 'root', password: '',
      ssh_host: '', ssh_port: '22', ssh_user: 'root', ssh_key: '', ssh_password: '',
    })
    expect(fingerprint({ dbType: 'postgresql' })).toContain('"ssh_host":""')
    expect(fingerprint({ ...startValues(), password: 'x' })).not.toBe(fingerprint(startValues()))
  })

  test('the payload drops SSH fields by switch and method', () => {
    const form = { ...startValues(), ssh_host: 'jump', ssh_key: 'k', ssh_password: 'p', dsn: 'd', ssh_tunnel_port: '1' }
    const off = requestPayload(form, false, 'password')
    expect(Object.keys(off).filter((k) => k.startsWith('ssh_') || k === 'dsn')).toEqual([])
    const pw = requestPayload(form, true, 'password')
    expect(pw.ssh_password).toBe('p')
    expect('ssh_key' in pw).toBe(false)
    const key = requestPayload(form, true, 'key')
    expect(key.ssh_key).toBe('k')
    expect('ssh_password' in key).toBe(false)
    expect('ssh_tunnel_port' in key).toBe(false)
  })

  test('a profile loads over the start values, database from dbname when missing', () => {
    const f = profileToForm({ nickname: 'pg', dbType: 'postgresql', port: '5432', dbname: 'crm' })
    expect(f).toMatchObject({ nickname: 'pg', dbType: 'postgresql', port: '5432', database: 'crm', username: 'root', ssh_port: '22' })
  })

  test('connecting puts the profile first or replaces it', () => {
    const list = [{ nickname: 'a', host: 'h1' }, { nickname: 'b', host: 'h2' }]
    expect(upsertProfile(list, { nickname: ' b ', host: 'h3' }).map((p) => p.host)).toEqual(['h1', 'h3'])
    expect(upsertProfile(list, { nickname: 'c', host: 'h4' })[0]).toMatchObject({ nickname: 'c', host: 'h4', port: '3306' })
    expect(upsertProfile(list, { nickname: '  ' })).toBe(list)
  })

  test('the stored connection never holds a password', () => {
    const c = JSON.parse(dbConfigOf({ username: 'u', password: 'p', ssh_password: 's', ssh_key: 'k' }))
    expect(c).toEqual({ username: 'u', ssh_key: 'k' })
  })
})
