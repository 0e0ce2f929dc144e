import type { UpdateCheckResult } from '../app/shell/types'

export type UpdateCheckStatus = 'idle' | 'up-to-date' | 'has-update' | 'error'

export interface CheckStatusLine {
  status: UpdateCheckStatus
  text: string
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

/** The text a failed call carries, or the empty text when it carries none. */
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure
  if (failure instanceof Error) return failure.message
  return ''
}

/**
 * The settings dialog's status line after an update check, in the language of
 * `t` at this moment. A result whose `error` is set is a failed check, even when
 * it also claims an update.
 */
export function statusFromResult(result: UpdateCheckResult, t: (key: string) => string): CheckStatusLine {
  if (typeof result.error === 'string' && result.error !== '') return { status: 'error', text: result.error }
  if (result.has_update === true) {
    return { status: 'has-update', text: `${t('settings.hasUpdate')} v${result.latest_version ?? ''}` }
  }
  return { status: 'up-to-date', text: `${t('settings.upToDate')} (v${result.current_version ?? ''})` }
}

/** The status line after the check call itself failed. */
export function statusFromFailure(failure: unknown, t: (key: string) => string): CheckStatusLine {
  return { status: 'error', text: failureText(failure) || t('common.error') }
}

/** The reply of `cmd_check_app_update` when it is a result record; anything else counts as a failure without text. */
export function asUpdateCheckResult(value: unknown): UpdateCheckResult | null {
  return isRecord(value) && typeof value.has_update === 'boolean' ? (value as unknown as UpdateCheckResult) : null
}
