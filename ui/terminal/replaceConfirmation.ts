import { reactive } from 'vue'

// The question asked before a new run ends another stage's running program. One
// question at a time: a newer one declines the one still open.
export interface ReplaceQuestion {
  open: boolean
  running: string
  next: string
}

export function createReplaceConfirmation() {
  const question = reactive<ReplaceQuestion>({ open: false, running: '', next: '' })
  let settle: ((yes: boolean) => void) | null = null

  function answer(yes: boolean): void {
    const pending = settle
    settle = null
    question.open = false
    pending?.(yes)
  }

  function ask(running: string, next: string): Promise<boolean> {
    answer(false)
    question.running = running
    question.next = next
    question.open = true
    return new Promise((resolve) => {
      settle = resolve
    })
  }

  return { question, ask, answer }
}

export type ReplaceConfirmation = ReturnType<typeof createReplaceConfirmation>
