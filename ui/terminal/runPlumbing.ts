import type { RunCommandRequest, StageNumber } from '../app/shell/types'
import { bannerLine, spawnFailureLine } from './lines'
import { DEFAULT_DIMENSIONS, type Dimensions } from './terminalText'

// The page's one run state: which program the shell believes runs, and for whom.
export interface RunState {
  isRunning: boolean
  // null: the interactive shell (or nothing running)
  runningStage: StageNumber | null
  activeCommandTitle: string
}

export function initialRunState(): RunState {
  return { isRunning: false, runningStage: null, activeCommandTitle: '' }
}

// What the plumbing needs of the terminal panel.
export interface RunPanel {
  resetUserStopped(): void
  keepOpenAtEnd(): void
  expandTerminal(): void
  getDimensions(): Dimensions
  writeln(text: string): void
  markUserStopped(): void
  afterStopped(): void
}

// What would end the running program: another run, leaving its stage, or the
// restart into an update.
export type EndingReason = { kind: 'start'; next: string } | { kind: 'leave'; stage: StageNumber } | { kind: 'update' }

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>

export interface RunPlumbingDeps {
  invoke: Invoke
  state: RunState
  panel: () => RunPanel | null | undefined
  currentStep: () => StageNumber
  workspaceDir: () => string
  defaultShell: () => string
  refreshWorkspace: () => unknown
  checkSoftwareEnv: () => unknown
  /** Asks whether the running program `running` may be ended for `reason`. */
  confirmEnd: (running: string, reason: EndingReason) => Promise<boolean>
  /** Whether a dialog is open: keys then belong to it, not to the program. */
  isDialogOpen: () => boolean
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

const HOT_KEYS: Readonly<Record<string, string>> = {
  ArrowRight: '\x1B[C',
  ArrowLeft: '\x1B[D',
  Enter: '\r',
  Escape: '\x1B',
  r: 'r',
  R: 'r',
}

export function hotKeyText(key: string): string | null {
  return Object.prototype.hasOwnProperty.call(HOT_KEYS, key) ? HOT_KEYS[key] : null
}

// Keys typed into a field stay there, and the terminal widget forwards its own keys.
export function isHotKeyTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false
  const el = target as Element
  const tag = el.tagName
  if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return false
  return el.closest('.xterm') === null
}

/** Whether the document shows an open dialog panel. */
export function documentHasOpenDialog(doc: Document): boolean {
  return doc.querySelector('[role="dialog"][data-state="open"]') !== null
}

// A run of one stage (or of the interactive shell) must not silently end the
// program of another; the stage's own restart may.
export function replacesOtherRun(state: Readonly<RunState>, stage: StageNumber | null): boolean {
  return state.isRunning && state.runningStage !== stage
}

// Training (stage 4) and the interactive shell survive stage changes, and so does
// a run of the stage being shown again.
export function shouldStopOnLeave(state: Readonly<RunState>, target: StageNumber): boolean {
  return state.isRunning && state.runningStage !== null && state.runningStage !== 4 && state.runningStage !== target
}

export function createRunPlumbing(deps: RunPlumbingDeps) {
  const { invoke, state } = deps

  function endRunState() {
    state.isRunning = false
    state.runningStage = null
    state.activeCommandTitle = ''
  }

  function refreshAfterRun() {
    void deps.refreshWorkspace()
    void deps.checkSoftwareEnv()
  }

  // `stage` left out: the stage on show; null: the interactive shell. `onStart`
  // runs once the run really starts (not when the user declines to end another
  // program), before any of its output can arrive.
  async function runCommand(
    request: RunCommandRequest,
    ...rest: [] | [stage: StageNumber | null, onStart?: () => void]
  ): Promise<void> {
    const owner = rest.length === 0 ? deps.currentStep() : rest[0]
    if (replacesOtherRun(state, owner) && !(await confirmEnding({ kind: 'start', next: request.title }))) return
    rest[1]?.()
    const panel = deps.panel()
    panel?.resetUserStopped()
    if (request.keepTerminalOpen) panel?.keepOpenAtEnd()
    state.activeCommandTitle = request.title
    state.isRunning = true
    state.runningStage = owner
    if (request.expandTerminal !== false) panel?.expandTerminal()
    const { rows, cols } = panel ? panel.getDimensions() : DEFAULT_DIMENSIONS
    panel?.writeln(bannerLine(request.title))
    try {
      await invoke('pty_spawn', {
        command: request.script,
        args: request.args,
        cwd: request.cwd ? request.cwd : deps.workspaceDir(),
        rows,
        cols,
      })
    } catch (error) {
      console.error('Failed to spawn command in PTY:', error)
      deps.panel()?.writeln(spawnFailureLine(errorText(error)))
      state.isRunning = false
      state.runningStage = null
    }
  }

  async function sendKey(text: string): Promise<void> {
    try {
      await invoke('pty_write', { data: text })
    } catch (error) {
      console.error('Failed to send key to PTY:', error)
    }
  }

  async function stopFromStage(): Promise<void> {
    deps.panel()?.markUserStopped()
    endRunState()
    try {
      await invoke('pty_kill')
    } catch {
      // The session is retired either way; nothing to tell the user.
    }
    deps.panel()?.afterStopped()
    refreshAfterRun()
  }

  function onTerminalStopped(): void {
    endRunState()
    refreshAfterRun()
  }

  async function openShell(): Promise<void> {
    deps.panel()?.expandTerminal()
    const shell = deps.defaultShell()
    await runCommand({ title: `系统终端 (${shell})`, script: shell || '/bin/bash', args: [] }, null)
  }

  /** Whether the running program, if any, may be ended for `reason`; true when none runs. */
  function confirmEnding(reason: EndingReason): Promise<boolean> {
    return state.isRunning ? deps.confirmEnd(state.activeCommandTitle, reason) : Promise.resolve(true)
  }

  /** Stops a program that leaving for `target` would end, once the user agrees; false: stay. */
  async function stopOnLeave(target: StageNumber): Promise<boolean> {
    if (!shouldStopOnLeave(state, target)) return true
    if (!(await confirmEnding({ kind: 'leave', stage: target }))) return false
    // The program may have ended, or another begun, while the question was open.
    if (shouldStopOnLeave(state, target)) await stopFromStage()
    return true
  }

  function onGlobalKeydown(event: KeyboardEvent): void {
    if (!state.isRunning) return
    if (deps.isDialogOpen()) return
    if (!isHotKeyTarget(event.target)) return
    const text = hotKeyText(event.key)
    if (text === null) return
    event.preventDefault()
    void sendKey(text)
  }

  return { runCommand, sendKey, stopFromStage, onTerminalStopped, openShell, confirmEnding, stopOnLeave, onGlobalKeydown }
}

export type RunPlumbing = ReturnType<typeof createRunPlumbing>
