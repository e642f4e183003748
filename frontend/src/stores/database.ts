import { reactive, readonly } from 'vue'

// Shared by the pages of one tab: the connection summary the workspace derives from its DSN.
const state = reactive({ sqlinfo: '' })

export function useDatabaseStore() {
  return {
    state: readonly(state),
    setSqlInfo(text: string) {
      state.sqlinfo = text
    },
  }
}
