import { ref } from 'vue'
import type { UpdateCheckResult } from '../app/shell/types'
import {
  asUpdateCheckResult,
  statusFromFailure,
  statusFromResult,
  type UpdateCheckStatus,
} from './settingsCheck'

type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>

/**
 * The settings dialog's update check and its status line. The line is written
 * in the language current when the check ends and is kept while the page lives,
 * so it shows again at the next opening.
 */
export function useSettingsUpdateCheck(invoke: Invoke, t: (key: string) => string) {
  const isChecking = ref(false)
  const status = ref<UpdateCheckStatus>('idle')
  const text = ref('')

  /** Runs one check; resolves to the result when it found an update. */
  async function checkForUpdate(): Promise<UpdateCheckResult | null> {
    if (isChecking.value) return null
    isChecking.value = true
    status.value = 'idle'
    text.value = ''
    let found: UpdateCheckResult | null = null
    try {
      const result = asUpdateCheckResult(await invoke('cmd_check_app_update', { customUrl: null }))
      const line = result ? statusFromResult(result, t) : statusFromFailure(null, t)
      status.value = line.status
      text.value = line.text
      if (result && line.status === 'has-update') found = result
    } catch (failure) {
      const line = statusFromFailure(failure, t)
      status.value = line.status
      text.value = line.text
    } finally {
      isChecking.value = false
    }
    return found
  }

  return { isChecking, status, text, checkForUpdate }
}
