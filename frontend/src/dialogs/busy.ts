import { h, ref } from 'vue'
import { ElIcon, ElMessage } from 'element-plus'
import { Loading } from '@element-plus/icons-vue'
import 'element-plus/theme-chalk/el-message.css'
import 'element-plus/es/components/icon/style/css'

export interface BusyToast {
  update(text: string): void
  close(): void
}

// A toast with a spinning icon that stays until closed, for actions that take a while (a
// dump download); its text can change while it is shown.
export function busyToast(text: string): BusyToast {
  const current = ref(text)
  const handle = ElMessage({
    type: 'info',
    duration: 0,
    customClass: 'busy-toast',
    icon: () => h(ElIcon, { class: 'is-loading' }, () => h(Loading)),
    message: () => h('span', { class: 'busy-toast__text' }, current.value),
  })
  return {
    update: (t) => (current.value = t),
    close: () => handle.close(),
  }
}

// "1.2 MB" style sizes for progress texts.
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`
  return `${(n / (1024 * 1024)).toFixed(1)} MB`
}
