import { reactive } from 'vue'
import type { EndingReason } from './runPlumbing'

// The question asked before something ends the running program: a run of
// another stage, leaving the program's stage, or the restart into an update. One
// question at a time: a newer one declines the one still open.
export interface ReplaceQuestion {
  open: boolean
  running: string
  reason: EndingReason
}

export function createReplaceConfirmation() {
  const question = reactive<ReplaceQuestion>({ open: false, running: '', reason: { kind: 'start', next: '' } })
  let settle: ((yes: boolean) => void) | null = null

  function answer(yes: boolean): void {
    const pending = settle
    settle = null
    question.open = false
    pending?.(yes)
  }

  function ask(running: string, reason: EndingReason): Promise<boolean> {
    answer(false)
    question.running = running
    question.reason = reason
    question.open = true
    return new Promise((resolve) => {
      settle = resolve
    })
  }

  return { question, ask, answer }
}

export type ReplaceConfirmation = ReturnType<typeof createReplaceConfirmation>
