import { describe, expect, test } from 'vitest'
import zhCN from '@/i18n/zh-CN'
import { versionTooltip } from './version'

const t = (k: string) => (zhCN.footer as Record<string, string>)[k.split('.')[1]]

describe('footer version tooltip', () => {
  test.each([
    ['a message wins', { needUpdate: true, updateUrl: 'u', version: 'v2', message: '检查新版本失败' }, '检查新版本失败'],
    ['update with version', { needUpdate: true, updateUrl: 'u', version: 'v2.0.0', message: '' }, '检测到新版本，建议升级 (v2.0.0)'],
    ['update without version', { needUpdate: true, updateUrl: '', version: '', message: '' }, '检测到新版本，建议升级'],
    ['up to date', { needUpdate: false, updateUrl: '', version: 'v1', message: '' }, '当前已是最新版本 (当前版本: v1.0.0)'],
  ])('%s', (_n, state, want) => {
    expect(versionTooltip(state, 'v1.0.0', t)).toBe(want)
  })
})
