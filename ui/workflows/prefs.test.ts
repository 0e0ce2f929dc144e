import { beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import {
  INFER_PREFS_STORAGE_KEY as INFER_PREFS_KEY,
  TELEOP_PREFS_STORAGE_KEY as TELEOP_PREFS_KEY,
  TRAIN_PREFS_STORAGE_KEY as TRAIN_PREFS_KEY,
} from '../app/storage'
import {
  effectiveEpisodes,
  inferDefaults,
  readInferPrefs,
  readTeleopPrefs,
  readTrainPrefs,
  teleopDefaults,
  trainDefaults,
  useTeleopPrefs,
  useTrainPrefs,
} from './prefs'

beforeEach(() => {
  localStorage.clear()
  vi.restoreAllMocks()
})

describe('preference read-back', () => {
  it('takes acceptable fields and keeps defaults for the rest', () => {
    localStorage.setItem(
      TELEOP_PREFS_KEY,
      JSON.stringify({ numEpisodes: 0, customNumEpisodes: 12, episodeTimeS: 60, resetTimeS: '', resumeExisting: true, viewStep: 2, extra: 1 }),
    )
    expect(readTeleopPrefs()).toEqual({ ...teleopDefaults(), customNumEpisodes: 12, episodeTimeS: 60, resumeExisting: true, viewStep: 2 })

    localStorage.setItem(TELEOP_PREFS_KEY, JSON.stringify({ viewStep: 3, customNumEpisodes: 'x', resumeExisting: 'yes' }))
    expect(readTeleopPrefs()).toEqual(teleopDefaults())

    localStorage.setItem(TRAIN_PREFS_KEY, JSON.stringify({ trainingSteps: 100000, batchSize: 16, saveFreq: 0 }))
    expect(readTrainPrefs()).toEqual({ trainingSteps: 100000, batchSize: 16, saveFreq: 10000 })

    localStorage.setItem(INFER_PREFS_KEY, JSON.stringify({ evalEpisodes: 3 }))
    expect(readInferPrefs()).toEqual({ evalEpisodes: 3, evalTimeS: 60 })
  })

  it.each(['not json', '[1,2]', 'null', '42', '"text"'])('stored %j gives the defaults', (text) => {
    localStorage.setItem(TELEOP_PREFS_KEY, text)
    localStorage.setItem(TRAIN_PREFS_KEY, text)
    localStorage.setItem(INFER_PREFS_KEY, text)
    expect(readTeleopPrefs()).toEqual(teleopDefaults())
    expect(readTrainPrefs()).toEqual(trainDefaults())
    expect(readInferPrefs()).toEqual(inferDefaults())
  })

  it('survives a storage that refuses every access', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied')
    })
    expect(readTrainPrefs()).toEqual(trainDefaults())
    const prefs = useTrainPrefs()
    prefs.value.batchSize = 16
    await nextTick()
    expect(prefs.value.batchSize).toBe(16)
  })

  it('writes nothing at creation, then the whole record in key order after a change', async () => {
    localStorage.setItem(TELEOP_PREFS_KEY, JSON.stringify({ viewStep: 2, numEpisodes: 10, junk: true }))
    const prefs = useTeleopPrefs()
    await nextTick()
    expect(localStorage.getItem(TELEOP_PREFS_KEY)).toBe('{"viewStep":2,"numEpisodes":10,"junk":true}')
    prefs.value.customNumEpisodes = 12
    await nextTick()
    expect(localStorage.getItem(TELEOP_PREFS_KEY)).toBe(
      '{"numEpisodes":10,"customNumEpisodes":12,"episodeTimeS":45,"resetTimeS":10,"resumeExisting":false,"viewStep":2}',
    )
  })
})

describe('effectiveEpisodes', () => {
  it.each([
    [30, '', 30],
    [30, 12, 12],
    [30, 2.5, 2.5],
    [30, 0, 30],
    [30, -4, 30],
  ] as const)('preset %d custom %j gives %d', (n, c, out) =>
    expect(effectiveEpisodes({ numEpisodes: n, customNumEpisodes: c })).toBe(out),
  )
})
