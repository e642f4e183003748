import { ref, shallowReactive, watch } from 'vue'
import type { ColumnType, Row } from '@/api/workspace'
import { tabId, type TabObject } from '@/lib/tabs'

// One tab per opened object: its editor text and the last query result, kept whole (at most
// 3000 rows) and paged in the browser.
export interface QueryTab {
  id: string
  title: string
  sql: string
  tableName: string
  database: string
  schema: string
  allData: Row[]
  data: Row[]
  columns: string[]
  columnTypes: ColumnType[]
  total: number
  currentPage: number
  pageSize: number
  loading: boolean
  abort?: AbortController
}

export function newTab(o: TabObject, sql: string, pageSize: number): QueryTab {
  return shallowReactive({
    id: tabId(o),
    title: o.name,
    sql,
    tableName: o.name,
    database: o.database ?? '',
    schema: o.schema ?? '',
    allData: [],
    data: [],
    columns: [],
    columnTypes: [],
    total: 0,
    currentPage: 1,
    pageSize,
    loading: false,
  })
}

interface SavedTab {
  id: string
  title: string
  tableName: string
  database: string
  schema: string
  pageSize: number
}

// The open tabs and their editor texts are kept in the site's storage under the connection's
// key, so they survive a reload and a browser restart; closing a tab forgets its text.
export function useQueryTabs(storage: Storage, connectionKey: string) {
  const tabs = ref<QueryTab[]>([])
  const active = ref('')
  const listKey = `tl.tabs:${connectionKey}`
  const textKey = (id: string) => `tl.tab:${connectionKey}:${id}`

  function saveList() {
    const list: SavedTab[] = tabs.value.map((t) => ({
      id: t.id,
      title: t.title,
      tableName: t.tableName,
      database: t.database,
      schema: t.schema,
      pageSize: t.pageSize,
    }))
    try {
      storage.setItem(listKey, JSON.stringify({ active: active.value, tabs: list }))
    } catch {
      // storage full or refused: the tabs just do not survive a reload
    }
  }

  function saveText(t: QueryTab) {
    try {
      storage.setItem(textKey(t.id), t.sql)
    } catch {
      // as above
    }
  }

  function restore() {
    let saved: { active?: string; tabs?: SavedTab[] }
    try {
      saved = JSON.parse(storage.getItem(listKey) ?? '{}')
    } catch {
      return
    }
    for (const s of saved.tabs ?? []) {
      if (typeof s?.id !== 'string' || tabs.value.some((t) => t.id === s.id)) continue
      const tab = newTab(
        { name: s.tableName ?? s.title, database: s.database, schema: s.schema },
        storage.getItem(textKey(s.id)) ?? '',
        Number(s.pageSize) || 15,
      )
      tab.title = s.title ?? tab.title
      tabs.value.push(tab)
    }
    if (saved.active && tabs.value.some((t) => t.id === saved.active)) active.value = saved.active
    else active.value = tabs.value[0]?.id ?? ''
  }

  function add(tab: QueryTab) {
    tabs.value.push(tab)
    saveText(tab)
    saveList()
  }

  function remove(id: string) {
    const t = tabs.value.find((x) => x.id === id)
    t?.abort?.abort()
    tabs.value = tabs.value.filter((x) => x.id !== id)
    storage.removeItem(textKey(id))
    saveList()
  }

  watch(active, saveList)

  return { tabs, active, restore, add, remove, saveText, saveList }
}
