import { describe, expect, test } from 'vitest'
import enUS from './en-US'
import zhCN from './zh-CN'

function keys(o: object, prefix = ''): string[] {
  return Object.entries(o).flatMap(([k, v]) =>
    typeof v === 'object' ? keys(v, `${prefix}${k}.`) : [`${prefix}${k}`],
  )
}

function leafCount(o: object): number {
  return Object.values(o).filter((v) => typeof v === 'string').length
}

describe('message catalogues', () => {
  test('both languages have the same keys', () => {
    expect(keys(enUS)).toEqual(keys(zhCN))
  })

  test.each([
    ['header', zhCN.header, 4],
    ['footer', zhCN.footer, 7],
    ['login', zhCN.login, 46],
    ['history', zhCN.history, 24],
    ['database', zhCN.database, 40],
    ['database.createTableDialog', zhCN.database.createTableDialog, 29],
    ['database.editTableDialog', zhCN.database.editTableDialog, 49],
    ['database.viewTableStructureDialog', zhCN.database.viewTableStructureDialog, 26],
  ])('%s has %i keys', (_g, group, n) => {
    expect(leafCount(group)).toBe(n)
  })

  test('no text is empty', () => {
    for (const cat of [zhCN, enUS]) {
      for (const k of keys(cat)) {
        const v = k.split('.').reduce<unknown>((o, p) => (o as Record<string, unknown>)[p], cat)
        expect(v, k).not.toBe('')
      }
    }
  })
})
