import { describe, expect, test } from 'vitest'
import { completeSql, SQL_KEYWORDS } from './completion'
import { pageSlice, writeBackPage } from './grid'
import { appendGeneratedSql, frontAfterClose, tabId } from './tabs'

const tables = [
  { name: 'orders', columns: ['id', 'total', 'user_id'] },
  { name: 'users', columns: ['id', 'name'] },
]

describe('editor completion', () => {
  test('68 keywords', () => {
    expect(SQL_KEYWORDS).toHaveLength(68)
    expect(new Set(SQL_KEYWORDS).size).toBe(68)
  })

  test.each([
    ['select orders.', 14, ['id', 'total', 'user_id']],
    ['select o.x, orders.to', 19, ['id', 'total', 'user_id']],
    ['select nothere.', 15, []],
    ['select 1.', 9, null],
  ])('after %j', (line, from, want) => {
    const r = completeSql(line, tables)
    expect(r.from).toBe(from)
    if (want) expect(r.items.map((i) => i.label)).toEqual(want)
    else expect(r.items.length).toBeGreaterThan(68)
  })

  test('otherwise keywords, then tables, then distinct columns', () => {
    const r = completeSql('SELECT * FROM ord', tables)
    expect(r.from).toBe(14)
    const labels = r.items.map((i) => i.label)
    expect(labels.slice(0, 68)).toEqual(SQL_KEYWORDS)
    expect(labels.slice(68)).toEqual(['orders', 'users', 'id', 'total', 'user_id', 'name'])
    expect(completeSql('select ', tables).from).toBe(7)
  })
})

describe('grid paging', () => {
  const all = Array.from({ length: 40 }, (_, i) => i)

  test('a page is a slice of the whole result', () => {
    expect(pageSlice(all, 3, 15)).toEqual(all.slice(30, 40))
    expect(pageSlice(all, 4, 15)).toEqual([])
  })

  test.each([
    ['a row added on page 1 leaves page 2 alone', 1, 15, [-1, ...all.slice(0, 15)], [-1, ...all]],
    ['two rows deleted on page 2', 2, 15, all.slice(17, 30), [...all.slice(0, 15), ...all.slice(17)]],
    ['last short page replaced', 3, 15, [99], [...all.slice(0, 30), 99]],
  ])('%s', (_n, page, size, shown, want) => {
    const old = pageSlice(all, page, size).length
    expect(writeBackPage(all, page, size, old, shown)).toEqual(want)
  })

  test('an empty result takes the added row', () => {
    expect(writeBackPage([], 1, 15, 0, ['new'])).toEqual(['new'])
  })
})

describe('tabs', () => {
  test('ids keep empty parts', () => {
    expect(tabId({ database: 'shop', name: 'orders' })).toBe('shop__table_orders')
    expect(tabId({ database: 'crm', schema: 'public', name: 'v' })).toBe('crm_public_table_v')
  })

  test.each([
    ['', 'DROP TABLE t;', 'DROP TABLE t;'],
    ['  \n', 'X;', 'X;'],
    ['select 1', 'X;', 'select 1\n\n-- 自动生成的SQL语句\nX;'],
  ])('append to %j', (text, sql, want) => {
    expect(appendGeneratedSql(text, sql, '自动生成的SQL语句')).toBe(want)
  })

  test.each([
    [['a', 'b', 'c'], 'b', 'b', 'a'],
    [['a', 'b', 'c'], 'a', 'a', 'b'],
    [['a', 'b', 'c'], 'c', 'a', 'a'],
    [['a'], 'a', 'a', ''],
  ])('closing in %j: %s with %s in front', (ids, closed, front, want) => {
    expect(frontAfterClose(ids, closed, front)).toBe(want)
  })
})
