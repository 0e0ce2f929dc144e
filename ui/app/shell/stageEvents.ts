import type { StudioConfig } from '../storage'
import type { RunCommandRequest, StageNumber } from './types'

// Events every stage screen may send and that the shell answers the same way for
// each stage, told apart only by the stage number.
export type SharedStageEvent = 'update:config' | 'run-command' | 'send-key' | 'stop' | 'prev-stage' | 'next-stage'

// Which of them each screen sends. Every screen may hand back a whole settings
// record; stage 1 has no previous stage and stops nothing, stage 4 sends no keys,
// stage 5 has no next stage.
export const STAGE_EVENTS: Readonly<Record<StageNumber, readonly SharedStageEvent[]>> = {
  1: ['update:config', 'run-command', 'send-key', 'next-stage'],
  2: ['update:config', 'run-command', 'send-key', 'stop', 'prev-stage', 'next-stage'],
  3: ['update:config', 'run-command', 'send-key', 'stop', 'prev-stage', 'next-stage'],
  4: ['update:config', 'run-command', 'stop', 'prev-stage', 'next-stage'],
  5: ['update:config', 'run-command', 'send-key', 'stop', 'prev-stage'],
}

export interface StageEventTarget {
  setConfig(next: StudioConfig): void
  runCommand(request: RunCommandRequest, stage: StageNumber, onStart?: () => void): unknown
  sendKey(text: string): unknown
  stopFromStage(): unknown
  gotoStage(n: StageNumber): unknown
  nextStage(n: StageNumber): unknown
}

type Listener = (...args: never[]) => void

// The listeners for stage n's screen (event name to handler), ready for `v-on`.
export function stageListeners(n: StageNumber, target: StageEventTarget): Record<string, Listener> {
  const handlers: Record<SharedStageEvent, Listener> = {
    'update:config': (next: StudioConfig) => target.setConfig(next),
    // A screen that changes its state for the run passes that change as `onStart`.
    'run-command': (request: RunCommandRequest, onStart?: () => void) => void target.runCommand(request, n, onStart),
    'send-key': (text: string) => void target.sendKey(text),
    stop: () => void target.stopFromStage(),
    'prev-stage': () => void target.gotoStage((n - 1) as StageNumber),
    'next-stage': () => void target.nextStage(n),
  }
  return Object.fromEntries(STAGE_EVENTS[n].map((event) => [event, handlers[event]]))
}
