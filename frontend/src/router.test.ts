import { describe, expect, test, vi } from 'vitest'
import { createMemoryHistory } from 'vue-router'
import { createAppRouter } from './router'

// The pages themselves are not under test here, only which one a path ends on.
vi.mock('@/pages/LoginPage.vue', () => ({ default: { render: () => null } }))
vi.mock('@/pages/DatabasePage.vue', () => ({ default: { render: () => null } }))
vi.mock('@/pages/HistoryPage.vue', () => ({ default: { render: () => null } }))

function storageWith(items: Record<string, string>): Pick<Storage, 'getItem'> {
  return { getItem: (k) => (k in items ? items[k] : null) }
}

describe('client routes', () => {
  test.each([
    ['/ redirects to the login page', {}, '/', 'Login'],
    ['login needs nothing', {}, '/login', 'Login'],
    ['history needs nothing', {}, '/history', 'History'],
    ['workspace without a token lands on login', {}, '/database', 'Login'],
    ['workspace with a token', { token: 'x' }, '/database', 'Database'],
    ['an empty token still counts as present', { token: '' }, '/database', 'Database'],
    ['other items do not open the workspace', { dbConfig: '{}' }, '/database', 'Login'],
  ])('%s', async (_name, items, path, want) => {
    const router = createAppRouter(createMemoryHistory(), storageWith(items))
    await router.push(path)
    expect(router.currentRoute.value.name).toBe(want)
  })
})
