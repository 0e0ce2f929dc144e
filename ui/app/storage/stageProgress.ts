import { PROGRESS_STORAGE_KEY } from './keys'
import { readStoredObject, writeStoredJson } from './pageStorage'

export type StageNumber = 1 | 2 | 3 | 4 | 5

/** The stored form of the shell's stage state; key order is the stored order. */
export interface StageProgress {
  /** the stage shown, 1 to 5 */
  currentStep: number
  /** stages recorded as done, in the order they were added; never 1 */
  completedStages: number[]
}

export const FIRST_STAGE = 1
export const LAST_STAGE = 5

export function isStageNumber(value: unknown): value is StageNumber {
  return typeof value === 'number' && Number.isInteger(value) && value >= FIRST_STAGE && value <= LAST_STAGE
}

export function defaultStageProgress(): StageProgress {
  return { currentStep: FIRST_STAGE, completedStages: [] }
}

/**
 * Stage progress from a stored object: `currentStep` when it is a stage number,
 * `completedStages` when it is a list. Stage 1 is never recorded as done, and
 * entries that are not stage numbers (or repeat one) are dropped.
 */
export function stageProgressFromStored(stored: Record<string, unknown> | null): StageProgress {
  const progress = defaultStageProgress()
  if (!stored) return progress
  if (isStageNumber(stored.currentStep)) progress.currentStep = stored.currentStep
  if (Array.isArray(stored.completedStages)) {
    for (const stage of stored.completedStages) {
      if (isStageNumber(stage) && stage !== FIRST_STAGE && !progress.completedStages.includes(stage)) {
        progress.completedStages.push(stage)
      }
    }
  }
  return progress
}

export function readStageProgress(): StageProgress {
  return stageProgressFromStored(readStoredObject(PROGRESS_STORAGE_KEY))
}

export function writeStageProgress(progress: StageProgress): void {
  writeStoredJson(PROGRESS_STORAGE_KEY, {
    currentStep: progress.currentStep,
    completedStages: [...progress.completedStages],
  })
}
