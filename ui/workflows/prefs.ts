// Workflow preferences in the page's local storage. Each is read once when its
// screen is created, taking over only known fields with acceptable values, and
// written whole after every change. Storage errors are dropped: a failed read
// leaves the defaults, a failed write leaves the old stored value.

export const TELEOP_PREFS_KEY = 'corvanthe_studio_teleop_prefs_v1'
export const TRAIN_PREFS_KEY = 'corvanthe_studio_train_prefs_v1'
export const INFER_PREFS_KEY = 'corvanthe_studio_infer_prefs_v1'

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

function readObject(key: string): Record<string, unknown> | null {
  try {
    const text = globalThis.localStorage?.getItem(key)
    if (text == null) return null
    const value: unknown = JSON.parse(text)
    return value !== null && typeof value === 'object' && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null
  } catch {
    return null
  }
}

export function writePrefs(key: string, value: object): void {
  try {
    globalThis.localStorage?.setItem(key, JSON.stringify(value))
  } catch {
    // storage full or refused: keep the value in memory only
  }
}

// "Present and neither 0 nor empty": the stored number fields that give way to the default.
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
const filledNumber = (v: unknown): v is number => isNumber(v) && v !== 0

export function readTeleopPrefs(): TeleopPrefs {
  const p = teleopDefaults()
  const s = readObject(TELEOP_PREFS_KEY)
  if (!s) return p
  if (filledNumber(s.numEpisodes)) p.numEpisodes = s.numEpisodes
  if (filledNumber(s.episodeTimeS)) p.episodeTimeS = s.episodeTimeS
  if (filledNumber(s.resetTimeS)) p.resetTimeS = s.resetTimeS
  if (isNumber(s.customNumEpisodes) || s.customNumEpisodes === '') p.customNumEpisodes = s.customNumEpisodes
  if (typeof s.resumeExisting === 'boolean') p.resumeExisting = s.resumeExisting
  if (s.viewStep === 1 || s.viewStep === 2) p.viewStep = s.viewStep
  return p
}

export function readTrainPrefs(): TrainPrefs {
  const p = trainDefaults()
  const s = readObject(TRAIN_PREFS_KEY)
  if (!s) return p
  if (filledNumber(s.trainingSteps)) p.trainingSteps = s.trainingSteps
  if (filledNumber(s.batchSize)) p.batchSize = s.batchSize
  if (filledNumber(s.saveFreq)) p.saveFreq = s.saveFreq
  return p
}

export function readInferPrefs(): InferPrefs {
  const p = inferDefaults()
  const s = readObject(INFER_PREFS_KEY)
  if (!s) return p
  if (filledNumber(s.evalEpisodes)) p.evalEpisodes = s.evalEpisodes
  if (filledNumber(s.evalTimeS)) p.evalTimeS = s.evalTimeS
  return p
}

/** Episodes a recording asks for: a positive custom count, else the preset. */
export function effectiveEpisodes(p: Pick<TeleopPrefs, 'numEpisodes' | 'customNumEpisodes'>): number {
  return typeof p.customNumEpisodes === 'number' && p.customNumEpisodes > 0 ? p.customNumEpisodes : p.numEpisodes
}
