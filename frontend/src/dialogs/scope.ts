import { computed, watch, type Ref } from 'vue'
import type { DbScope } from '@/api/tableDesign'
import type { Connection } from '@/lib/connection'

// What the workspace hands every dialog that works inside a database: the connection in use
// and the database and schema of the tree node it was opened on.
export interface ScopeProps {
  connection: Connection
  database?: string
  schema?: string
}

export function useScope(props: ScopeProps) {
  return computed<DbScope>(() => ({
    dbType: props.connection.dbType,
    dsn: props.connection.dsn,
    database: props.database ?? '',
    schema: props.schema ?? '',
  }))
}

// For screens without a window of their own (the downloads): each opening runs `start` once
// and hands the visibility straight back.
export function startOnOpen(open: Ref<boolean>, start: () => void) {
  watch(
    open,
    (isOpen) => {
      if (!isOpen) return
      open.value = false
      start()
    },
    { immediate: true },
  )
}
