// The problem report the feedback dialog sends, and how it reads the reply.
import type { HardwareStatusView, SoftwareEnvStatus, SystemInfoView } from '../../app/shell/types'

/** The argument record of `cmd_submit_feedback_report`; members in the native declaration order. */
export interface FeedbackReportPayload {
  description: string
  contact: string | null
  client_version: string
  os: string
  arch: string
  system_env: SoftwareEnvStatus | null
  hardware_status: HardwareStatusView | null
  terminal_logs: string | null
  console_errors: string[]
  screenshot_base64: string | null
}

export interface FeedbackReportResult {
  success: boolean
  report_id: string
  report_url: string | null
  screenshot_url: string | null
  error: string | null
}

export interface ReportInputs {
  descriptionText: string
  contactText: string
  appVersion: string
  systemInfo: Pick<SystemInfoView, 'os' | 'arch'> | null | undefined
  softwareEnv: SoftwareEnvStatus | null | undefined
  hardwareState: HardwareStatusView | null | undefined
  terminalLogs: string
  screenshotDataUrl: string | null
}

export const DEFAULT_DESCRIPTION = '用户未填写具体描述'
export const FALLBACK_VERSION = '0.2.1'
export const SUBMIT_FAILED = '提交报障失败，请检查网络'
export const CALL_REFUSED = '网络异常，无法连接'
export const CONTEXT_LABEL = '[异常上下文]: '

export function buildFeedbackPayload(input: ReportInputs): FeedbackReportPayload {
  const description = input.descriptionText.trim()
  const contact = input.contactText.trim()
  return {
    description: description || DEFAULT_DESCRIPTION,
    contact: contact || null,
    client_version: input.appVersion || FALLBACK_VERSION,
    os: input.systemInfo?.os || 'unknown',
    arch: input.systemInfo?.arch || 'unknown',
    system_env: input.softwareEnv ?? null,
    hardware_status: input.hardwareState ?? null,
    terminal_logs: input.terminalLogs || null,
    console_errors: [],
    screenshot_base64: input.screenshotDataUrl ?? null,
  }
}

/** The description a freshly opened dialog starts with. */
export function openingDescription(initialContext: string): string {
  return initialContext ? `${CONTEXT_LABEL}${initialContext}\n` : ''
}

/** What the error box shows for a reply that is not a success. */
export function failureText(result: Partial<FeedbackReportResult> | null | undefined): string {
  return result?.error || SUBMIT_FAILED
}

/** What the error box shows for a refused call (the bridge's text, if any). */
export function refusalText(reason: unknown): string {
  if (typeof reason === 'string' && reason) return reason
  if (reason instanceof Error && reason.message) return reason.message
  return CALL_REFUSED
}

/** Pieces of the terminal text split at line feeds; an empty text counts as one. */
export function terminalLineCount(terminalLogs: string): number {
  return terminalLogs.split('\n').length
}
