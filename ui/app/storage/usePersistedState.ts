import { ref, watch, type Ref } from 'vue'
import { readStoredObject, takeKnownFields, writeStoredJson, type FieldRule } from './pageStorage'
import { readStudioConfig, writeStudioConfig, type StudioConfig } from './studioConfig'
import { readStageProgress, writeStageProgress } from './stageProgress'

/**
 * A ref holding `initial` whose whole value is handed to `write` after every
 * change, nested ones included. Changes made in one step are written once, and
 * nothing is written until the value first changes.
 */
export function usePersistedRef<T>(initial: T, write: (value: T) => void): Ref<T> {
  const state = ref(initial) as Ref<T>
  watch(state, (value) => write(value), { deep: true })
  return state
}

/**
 * A preferences record read once from `key` (known fields whose rule accepts the
 * stored value, defaults for the rest) and stored whole as JSON, in the field
 * order of `defaults`, after every change.
 */
export function useStoredRecord<T extends object>(
  key: string,
  defaults: T,
  rules: Partial<Record<keyof T, FieldRule>>,
): Ref<T> {
  const initial = takeKnownFields(defaults, readStoredObject(key), rules)
  const order = Object.keys(defaults) as (keyof T)[]
  return usePersistedRef(initial, (value) => {
    const ordered = {} as T
    for (const field of order) ordered[field] = value[field]
    writeStoredJson(key, ordered)
  })
}

/** The settings record as the page shell keeps it: read at once, stored whole on every change. */
export function useStudioConfigStorage(): Ref<StudioConfig> {
  return usePersistedRef(readStudioConfig(), writeStudioConfig)
}

/** The shell's stage state, read at once; both parts are stored together whenever either changes. */
export function useStageProgressStorage(): { currentStep: Ref<number>; completedStages: Ref<number[]> } {
  const stored = readStageProgress()
  const currentStep = ref(stored.currentStep)
  const completedStages = ref(stored.completedStages)
  watch(
    [currentStep, completedStages],
    () => writeStageProgress({ currentStep: currentStep.value, completedStages: completedStages.value }),
    { deep: true },
  )
  return { currentStep, completedStages }
}
