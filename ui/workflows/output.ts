// Parsers for the robot programs' terminal output. Where a pattern is applied only
// its first match in the examined text counts. Cues and countdowns are examined
// chunk by chunk (their texts end in a fixed character, so a cut one is missed,
// never misread); the training log, whose numbers a cut would shorten, is read
// in whole lines through `LineAssembler`.

const CSI = /\x1b\[[0-9;?><=!]*[ -/]*[@-~]/g

/** Removes control sequences (ESC "[" ... final byte); other escapes stay. */
export function stripEscapes(chunk: string): string {
  return chunk.replace(CSI, '')
}

/** Longest unfinished line held back; a longer one is no log line and is dropped. */
const MAX_PENDING_LINE = 64 * 1024

/**
 * Joins output chunks into whole lines. A line ends at "\n" or "\r" (a
 * carriage-return redraw ends the line it redraws); the unfinished last line is
 * held until its end arrives.
 */
export class LineAssembler {
  private pending = ''
  private discarding = false

  /** The lines this chunk completes, line ends included; the empty text when none. */
  push(chunk: string): string {
    const end = Math.max(chunk.lastIndexOf('\n'), chunk.lastIndexOf('\r'))
    if (end < 0) {
      this.hold(chunk)
      return ''
    }
    let complete = this.pending + chunk.slice(0, end + 1)
    // The end of an overlong line arrives: drop it, keep what follows.
    if (this.discarding) complete = complete.slice(complete.search(/[\r\n]/) + 1)
    this.pending = ''
    this.discarding = false
    this.hold(chunk.slice(end + 1))
    return complete
  }

  reset(): void {
    this.pending = ''
    this.discarding = false
  }

  private hold(text: string): void {
    if (this.discarding) return
    this.pending += text
    if (this.pending.length > MAX_PENDING_LINE) {
      this.pending = ''
      this.discarding = true
    }
  }
}

// ---- calibration (raw chunk) ----

export type CalibrationCue = 'middle' | 'sweep' | 'saved'

export function calibrationCue(chunk: string): CalibrationCue | null {
  if (chunk.includes('Move') && chunk.includes('middle')) return 'middle'
  if (chunk.includes('Recording positions') || chunk.includes('range_min')) return 'sweep'
  if (chunk.includes('Calibration saved')) return 'saved'
  return null
}

const CUE_TEXTS = /middle|Recording positions|range_min|Calibration saved/g

/** Every cue of the chunk in the order it was printed; "middle" counts only in a chunk that says "Move". */
export function calibrationCuesInOrder(chunk: string): CalibrationCue[] {
  const hasMove = chunk.includes('Move')
  const cues: CalibrationCue[] = []
  for (const [text] of chunk.matchAll(CUE_TEXTS)) {
    if (text === 'middle') {
      if (hasMove) cues.push('middle')
    } else cues.push(text === 'Calibration saved' ? 'saved' : 'sweep')
  }
  return cues
}

/**
 * The wizard step the calibration script waits in after `cue`, from the step it
 * waited in (0 before its first prompt, 5 once saved). The script alternates a
 * midpoint prompt and a range recording per arm, so a cue moves it on only when
 * it is the next one expected; repeats (the range table redrawn) change nothing.
 */
export function scriptStepAfter(step: number, cue: CalibrationCue): number {
  if (cue === 'middle') return step === 0 || step === 2 ? step + 1 : step
  if (cue === 'sweep') return step === 1 || step === 3 ? step + 1 : step
  return step === 4 ? 5 : step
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

// ---- training (escape-free whole lines) ----

// LeRobot's training log abbreviates large steps ("step:10K", "step:1.5M") with
// the suffixes of its number formatter. A decimal part is read only together with
// such a suffix; plain digits are read as they stand, so "step:12.5" still gives 12.
const TRAIN_STEP = /step\s*[:=]\s*(\d+)(\.\d+)?([A-Za-z])?/i
// "loss" only where a field starts, so that a sub-loss such as "l1_loss:0.210"
// is not taken for the loss; a diverged training prints nan or inf.
const TRAIN_LOSS = /(?:^|\s)loss\s*[:=]\s*(?:(nan|[+-]?inf)(?![\w.])|([0-9.]+))/i
const STEP_SUFFIX: Record<string, number> = { K: 1e3, M: 1e6, B: 1e9, T: 1e12 }

function lossText(nonFinite: string | undefined, digits: string | undefined): string {
  if (nonFinite === undefined) return digits ?? ''
  const lower = nonFinite.toLowerCase()
  return lower === 'nan' ? 'NaN' : lower
}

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
  if (l) out.loss = lossText(l[1], l[2])
  return out
}

/** The training log read in whole lines: step and loss of the lines each chunk completes. */
export class TrainingLogReader {
  private readonly lines = new LineAssembler()

  push(chunk: string): TrainingOutput {
    const text = this.lines.push(chunk)
    return text === '' ? {} : parseTrainingOutput(stripEscapes(text))
  }

  reset(): void {
    this.lines.reset()
  }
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
