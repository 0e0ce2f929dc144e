// Workflow preferences in the page's local storage: read once when a screen is
// created (known fields with acceptable values only) and written whole after
// every change, through the page's guarded storage helpers.
import type { Ref } from 'vue'
import {
  INFER_PREFS_STORAGE_KEY,
  TELEOP_PREFS_STORAGE_KEY,
  TRAIN_PREFS_STORAGE_KEY,
  anyOf,
  nonZeroNumber,
  readStoredObject,
  takeKnownFields,
  useStoredRecord,
  yesNo,
  type FieldRule,
} from '../app/storage'

export interface TeleopPrefs {
  numEpisodes: number
  customNumEpisodes: number | ''
  episodeTimeS: number
  resetTimeS: number
  resumeExisting: boolean
  viewStep: 1 | 2
}

export interface TrainPrefs {
  trainingSteps: number
  batchSize: number
  saveFreq: number
}

export interface InferPrefs {
  evalEpisodes: number
  evalTimeS: number
}

// Key order of each record is the order of its stored JSON object.
export const teleopDefaults = (): TeleopPrefs => ({
  numEpisodes: 30,
  customNumEpisodes: '',
  episodeTimeS: 45,
  resetTimeS: 10,
  resumeExisting: false,
  viewStep: 1,
})
export const trainDefaults = (): TrainPrefs => ({ trainingSteps: 50000, batchSize: 8, saveFreq: 10000 })
export const inferDefaults = (): InferPrefs => ({ evalEpisodes: 10, evalTimeS: 60 })

const finiteNumber: FieldRule = (v) => typeof v === 'number' && Number.isFinite(v)
const emptyText: FieldRule = (v) => v === ''

const teleopRules: Partial<Record<keyof TeleopPrefs, FieldRule>> = {
  numEpisodes: nonZeroNumber,
  customNumEpisodes: anyOf(finiteNumber, emptyText),
  episodeTimeS: nonZeroNumber,
  resetTimeS: nonZeroNumber,
  resumeExisting: yesNo,
  viewStep: (v) => v === 1 || v === 2,
}
const trainRules: Partial<Record<keyof TrainPrefs, FieldRule>> = {
  trainingSteps: nonZeroNumber,
  batchSize: nonZeroNumber,
  saveFreq: nonZeroNumber,
}
const inferRules: Partial<Record<keyof InferPrefs, FieldRule>> = {
  evalEpisodes: nonZeroNumber,
  evalTimeS: nonZeroNumber,
}

export const readTeleopPrefs = (): TeleopPrefs =>
  takeKnownFields(teleopDefaults(), readStoredObject(TELEOP_PREFS_STORAGE_KEY), teleopRules)
export const readTrainPrefs = (): TrainPrefs =>
  takeKnownFields(trainDefaults(), readStoredObject(TRAIN_PREFS_STORAGE_KEY), trainRules)
export const readInferPrefs = (): InferPrefs =>
  takeKnownFields(inferDefaults(), readStoredObject(INFER_PREFS_STORAGE_KEY), inferRules)

export const useTeleopPrefs = (): Ref<TeleopPrefs> =>
  useStoredRecord(TELEOP_PREFS_STORAGE_KEY, teleopDefaults(), teleopRules)
export const useTrainPrefs = (): Ref<TrainPrefs> =>
  useStoredRecord(TRAIN_PREFS_STORAGE_KEY, trainDefaults(), trainRules)
export const useInferPrefs = (): Ref<InferPrefs> =>
  useStoredRecord(INFER_PREFS_STORAGE_KEY, inferDefaults(), inferRules)

/** Episodes a recording asks for: a positive custom count, else the preset. */
export function effectiveEpisodes(p: Pick<TeleopPrefs, 'numEpisodes' | 'customNumEpisodes'>): number {
  return typeof p.customNumEpisodes === 'number' && p.customNumEpisodes > 0 ? p.customNumEpisodes : p.numEpisodes
}
