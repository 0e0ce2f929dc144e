import { beforeEach, describe, expect, it, vi } from 'vitest'
import {
  INFER_PREFS_KEY,
  TELEOP_PREFS_KEY,
  TRAIN_PREFS_KEY,
  effectiveEpisodes,
  inferDefaults,
  readInferPrefs,
  readTeleopPrefs,
  readTrainPrefs,
  teleopDefaults,
  trainDefaults,
  writePrefs,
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

  it('survives a storage that refuses every access', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied')
    })
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied')
    })
    expect(readTrainPrefs()).toEqual(trainDefaults())
    expect(() => writePrefs(TRAIN_PREFS_KEY, trainDefaults())).not.toThrow()
  })

  it('writes the whole record in key order', () => {
    writePrefs(TELEOP_PREFS_KEY, teleopDefaults())
    expect(localStorage.getItem(TELEOP_PREFS_KEY)).toBe(
      '{"numEpisodes":30,"customNumEpisodes":"","episodeTimeS":45,"resetTimeS":10,"resumeExisting":false,"viewStep":1}',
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
