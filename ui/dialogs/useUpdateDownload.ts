import { ref } from 'vue'
import type { UpdateCheckResult } from '../app/shell/types'
import { failureText } from './settingsCheck'

export type UpdatePhase = 'idle' | 'downloading' | 'finished' | 'error'

/** Payload of `update-download-progress`. */
export interface UpdateDownloadProgress {
  downloaded_bytes: number
  total_bytes: number
  percent: number | null
  status: string
  message: string | null
  file_path: string | null
}

export const PROGRESS_EVENT = 'update-download-progress'
const COUNTDOWN_SECONDS = 3

export interface UpdateDownloadDeps {
  invoke: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>
  listen: (event: string, handler: (event: { payload: unknown }) => void) => Promise<() => void>
  updateInfo: () => UpdateCheckResult | null
  /** Whether the restart may end a running program; asks the user when one runs. */
  mayRestart?: () => Promise<boolean>
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)
const count = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0)
const textOr = (v: unknown, fallback: string): string => (typeof v === 'string' && v !== '' ? v : fallback)

/**
 * The update dialog's download, its progress and the restart that follows.
 * The progress listener works whether or not the dialog is open, so a download
 * that finishes in the background still applies the update three seconds later.
 */
export function useUpdateDownload(deps: UpdateDownloadDeps) {
  const phase = ref<UpdatePhase>('idle')
  const percent = ref(0)
  const downloaded = ref(0)
  const total = ref(0)
  const statusLine = ref('')
  const installerPath = ref('')
  const errorText = ref('')
  const countdown = ref(COUNTDOWN_SECONDS)
  const countdownRunning = ref(false)
  let timer: ReturnType<typeof setInterval> | null = null
  let stopListening: (() => void) | null = null
  let disposed = false

  function onProgress(payload: unknown): void {
    if (!isRecord(payload)) return
    downloaded.value = count(payload.downloaded_bytes)
    total.value = count(payload.total_bytes)
    percent.value = Math.round(count(payload.percent))
    switch (payload.status) {
      case 'downloading':
        phase.value = 'downloading'
        statusLine.value = textOr(payload.message, '正在下载最新版本...')
        break
      case 'finished':
        phase.value = 'finished'
        statusLine.value = textOr(payload.message, '下载完成，正在自动重启...')
        if (typeof payload.file_path === 'string' && payload.file_path !== '') installerPath.value = payload.file_path
        startRestartCountdown()
        break
      case 'error':
        phase.value = 'error'
        errorText.value = textOr(payload.message, '下载过程中发生异常')
        break
    }
  }

  async function startListening(): Promise<void> {
    const stop = await deps.listen(PROGRESS_EVENT, (event) => onProgress(event.payload))
    if (disposed) stop()
    else stopListening = stop
  }

  async function startUpdateDownload(): Promise<void> {
    const url = deps.updateInfo()?.download_url
    if (typeof url !== 'string' || url === '') {
      errorText.value = '未能获取当前操作系统的有效下载链接'
      phase.value = 'error'
      return
    }
    phase.value = 'downloading'
    percent.value = 0
    statusLine.value = '正在准备下载环境...'
    errorText.value = ''
    try {
      const path = await deps.invoke('cmd_download_and_install_update', { downloadUrl: url, filename: null })
      if (typeof path === 'string' && path !== '') installerPath.value = path
    } catch (failure) {
      phase.value = 'error'
      errorText.value = failureText(failure) || '启动下载进程失败'
    }
  }

  function stopRestartCountdown(): void {
    if (timer !== null) clearInterval(timer)
    timer = null
    countdownRunning.value = false
  }

  function startRestartCountdown(): void {
    if (timer !== null) clearInterval(timer)
    countdown.value = COUNTDOWN_SECONDS
    countdownRunning.value = true
    timer = setInterval(() => {
      countdown.value -= 1
      if (countdown.value <= 0) void applyUpdateAndRestart()
    }, 1000)
  }

  async function applyUpdateAndRestart(): Promise<void> {
    stopRestartCountdown()
    // Declined: the downloaded installer stays for a later "Restart Now".
    if (deps.mayRestart && !(await deps.mayRestart())) return
    try {
      // Ends or restarts the program; it answers only when it is refused.
      await deps.invoke('cmd_apply_update_and_restart', { filePath: installerPath.value || null })
    } catch (failure) {
      phase.value = 'error'
      errorText.value = `重启应用失败: ${failureText(failure)}`
    }
  }

  /** Opening again after an error (or before any download) starts over; a download or its end stays in view. */
  function onOpened(): void {
    if (phase.value === 'downloading' || phase.value === 'finished') return
    phase.value = 'idle'
    percent.value = 0
    downloaded.value = 0
    total.value = 0
    errorText.value = ''
  }

  function dispose(): void {
    disposed = true
    stopRestartCountdown()
    stopListening?.()
    stopListening = null
  }

  return {
    phase,
    percent,
    downloaded,
    total,
    statusLine,
    installerPath,
    errorText,
    countdown,
    countdownRunning,
    startListening,
    startUpdateDownload,
    startRestartCountdown,
    stopRestartCountdown,
    applyUpdateAndRestart,
    onOpened,
    dispose,
  }
}
