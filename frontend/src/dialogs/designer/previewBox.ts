import { computed, ref, watch, type Ref } from 'vue'
import { errorText } from '@/api/client'
import { executeReal, type DbScope } from '@/api/tableDesign'
import { ApiError } from '@/api/client'
import { SqlPreviewClient } from '@/api/workspace'
import { toast } from '@/lib/notify'

// The `error` a failure answer carried, if any.
export function answerError(e: unknown): string | undefined {
  if (!(e instanceof ApiError) || e.data === null || typeof e.data !== 'object') return undefined
  const error = (e.data as Record<string, unknown>).error
  return typeof error === 'string' && error !== '' ? error : undefined
}

// The client's own text of a failure that carried no `error`.
export function failureText(e: unknown): string {
  return e instanceof Error ? e.message : String(e ?? '')
}

// The designer's SQL box. Every change of the form asks the server for fresh SQL and puts it
// in the box, until the user types in the box: from then on the box keeps the user's text
// for as long as the dialog is open. Execution always sends the box's text.
export function usePreviewBox() {
  const client = new SqlPreviewClient()
  const text = ref('')
  const edited = ref(false)
  const pending = ref(0)

  function set(sql: string) {
    if (!edited.value) text.value = sql
  }

  // Asks for the preview `kind`; a failure shows `failText(e)`.
  async function request(
    kind: string,
    body: Record<string, unknown>,
    failText: (e: unknown) => string,
  ) {
    if (edited.value) return
    pending.value++
    try {
      const sql = await client.preview(kind, body)
      if (sql !== undefined) set(sql)
    } catch (e) {
      toast.error(failText(e))
    } finally {
      pending.value--
    }
  }

  return {
    text,
    edited,
    running: computed(() => pending.value > 0),
    set,
    request,
    // The user typed into the box.
    markEdited: () => (edited.value = true),
    reset() {
      text.value = ''
      edited.value = false
    },
  }
}

export type PreviewBox = ReturnType<typeof usePreviewBox>

// The keys every designer preview carries: the kind, the database and the schema ("" for none).
export function scopeKeys(scope: DbScope) {
  return { dbType: scope.dbType, database: scope.database || '', schema: scope.schema || '' }
}

// Calls `onEdit` after each change the user makes to a list of form rows. Rows put in place
// with `load` are the new starting point: loading them is no change.
export function watchEdits<T>(list: Ref<T[]>, onEdit: (now: T[]) => void) {
  let seen = JSON.stringify(list.value)
  watch(
    list,
    (now) => {
      const snapshot = JSON.stringify(now)
      if (snapshot === seen) return
      seen = snapshot
      onEdit(now)
    },
    { deep: true },
  )
  return {
    load(rows: T[]) {
      seen = JSON.stringify(rows)
      list.value = rows
    },
  }
}

// Runs the box's text as written. Returns true when the server answered `code` 200; any
// other outcome shows `failed` + ": " + the reason (`unknown` when none is known).
export async function runDesignSql(
  scope: DbScope,
  sql: string,
  texts: { success: string; failed: string; unknown: string },
): Promise<boolean> {
  try {
    const answer = await executeReal(scope, sql)
    if (answer.code === 200) {
      toast.success(texts.success)
      return true
    }
    toast.error(`${texts.failed}: ${answer.error || answer.message || texts.unknown}`)
  } catch (e) {
    toast.error(`${texts.failed}: ${errorText(e) || texts.unknown}`)
  }
  return false
}
