import { ElMessage, ElMessageBox } from 'element-plus'
import 'element-plus/theme-chalk/el-message.css'
import 'element-plus/theme-chalk/el-overlay.css'
import 'element-plus/theme-chalk/el-button.css'
import 'element-plus/theme-chalk/el-input.css'
import 'element-plus/theme-chalk/el-message-box.css'
import { errorText } from '@/api/client'

// Short-lived toasts at the top of the window.
export const toast = {
  success: (message: string) => ElMessage({ type: 'success', message, grouping: true }),
  warning: (message: string) => ElMessage({ type: 'warning', message, grouping: true }),
  error: (message: string) => ElMessage({ type: 'error', message, grouping: true }),
}

// Shows a failed call: prefix, then the server's `error` or the client's own text.
export function showError(prefix: string, e: unknown) {
  toast.error(prefix + errorText(e))
}

// Resolves true when the user confirmed.
export async function confirmWarning(
  message: string,
  title: string,
  ok: string,
  cancel: string,
): Promise<boolean> {
  try {
    await ElMessageBox.confirm(message, title, {
      type: 'warning',
      confirmButtonText: ok,
      cancelButtonText: cancel,
    })
    return true
  } catch {
    return false
  }
}
