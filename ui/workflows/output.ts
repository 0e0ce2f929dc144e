// Parsers for the robot programs' terminal output. Each output chunk is examined
// on its own: no line assembly, so a cue split across two chunks is not seen, and
// where a pattern is applied only its first match in the chunk counts.

const CSI = /\x1b\[[0-9;?><=!]*[ -/]*[@-~]/g

/** Removes control sequences (ESC "[" ... final byte); other escapes stay. */
export function stripEscapes(chunk: string): string {
  return chunk.replace(CSI, '')
}

// ---- calibration (raw chunk) ----

export type CalibrationCue = 'middle' | 'sweep' | 'saved'

export function calibrationCue(chunk: string): CalibrationCue | null {
  if (chunk.includes('Move') && chunk.includes('middle')) return 'middle'
  if (chunk.includes('Recording positions') || chunk.includes('range_min')) return 'sweep'
  if (chunk.includes('Calibration saved')) return 'saved'
  return null
}

// ---- recording (escape-free chunk) ----

export interface PhaseProgress<P extends string> {
  phase: P
  episode: number
  secondsLeft: number
}

const RECORD_PROGRESS = /\[(RECORD|RESET)\s*\]\s*Ep\s*(\d+)\s*\|\s*(\d+)s/

export function parseRecordProgress(text: string): PhaseProgress<'RECORD' | 'RESET'> | null {
  const m = RECORD_PROGRESS.exec(text)
  if (!m) return null
  return { phase: m[1] as 'RECORD' | 'RESET', episode: Number(m[2]), secondsLeft: Number(m[3]) }
}

// ---- training (escape-free chunk) ----

// LeRobot's training log abbreviates large steps ("step:10K", "step:1.5M"). A
// decimal part is read only together with such a suffix; plain digits are read as
// they stand, so "step:12.5" still gives 12.
const TRAIN_STEP = /step\s*[:=]\s*(\d+)(\.\d+)?([A-Za-z])?/i
const TRAIN_LOSS = /loss\s*[:=]\s*([0-9.]+)/i
const STEP_SUFFIX: Record<string, number> = { K: 1e3, M: 1e6, B: 1e9 }

export interface TrainingOutput {
  step?: number
  loss?: string
}

export function parseTrainingOutput(text: string): TrainingOutput {
  const out: TrainingOutput = {}
  const s = TRAIN_STEP.exec(text)
  if (s) {
    const scale = s[3] !== undefined ? STEP_SUFFIX[s[3]] : undefined
    out.step = scale !== undefined ? Math.round(Number(s[1] + (s[2] ?? '')) * scale) : Number(s[1])
  }
  const l = TRAIN_LOSS.exec(text)
  if (l) out.loss = l[1]
  return out
}

/** Percentage for the training bar: 2 before the first step, else rounded and capped at 100. */
export function trainingProgress(step: number, totalSteps: number | string): number {
  const total = Number(totalSteps)
  if (totalSteps === '' || !(total > 0) || !(step > 0)) return 2
  return Math.min(100, Math.round((step * 100) / total))
}

// ---- rollout (escape-free chunk) ----

const EVAL_PROGRESS = /\[EVAL\s*\]\s*Ep\s*(\d+)\/\d+\s*\|\s*(\d+)s/
const EVAL_RESET = /\[RESET\]\s*Prepare evaluation episode\s*(\d+)\/\d+:\s*(\d+)s/

export function parseRolloutProgress(text: string): PhaseProgress<'EVAL' | 'RESET'> | null {
  const e = EVAL_PROGRESS.exec(text)
  if (e) return { phase: 'EVAL', episode: Number(e[1]), secondsLeft: Number(e[2]) }
  const r = EVAL_RESET.exec(text)
  if (r) return { phase: 'RESET', episode: Number(r[1]), secondsLeft: Number(r[2]) }
  return null
}
