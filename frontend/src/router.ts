import { createRouter, type RouteRecordRaw, type Router, type RouterHistory } from 'vue-router'

declare module 'vue-router' {
  interface RouteMeta {
    requiresAuth?: boolean
  }
}

// Each page is loaded the first time its route is visited.
export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/login' },
  { path: '/login', name: 'Login', component: () => import('@/pages/LoginPage.vue') },
  {
    path: '/database',
    name: 'Database',
    component: () => import('@/pages/DatabasePage.vue'),
    meta: { requiresAuth: true },
  },
  { path: '/history', name: 'History', component: () => import('@/pages/HistoryPage.vue') },
]

// The connection page leaves a `token` item behind on connect; only its presence matters,
// and logging out keeps it.
export function createAppRouter(history: RouterHistory, storage: Pick<Storage, 'getItem'>): Router {
  const router = createRouter({ history, routes })
  router.beforeEach((to) => {
    if (to.meta.requiresAuth && storage.getItem('token') === null) return { name: 'Login' }
    return true
  })
  return router
}
