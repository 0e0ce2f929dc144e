import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import {
  CONFIG_STORAGE_KEY,
  PROGRESS_STORAGE_KEY,
  STORAGE_KEYS,
  STUDIO_CONFIG_FIELDS,
  defaultStudioConfig,
  nonZeroNumber,
  oneOf,
  readStageProgress,
  readStoredObject,
  readStudioConfig,
  useStageProgressStorage,
  useStoredRecord,
  useStudioConfigStorage,
  writeStoredText,
} from './index'

beforeEach(() => localStorage.clear())
afterEach(() => vi.restoreAllMocks())

function stored(key: string): unknown {
  const text = localStorage.getItem(key)
  return text === null ? null : JSON.parse(text)
}

describe('storage keys', () => {
  it('are the seven versioned keys', () => {
    expect(Object.values(STORAGE_KEYS)).toEqual([
      'corvanthe_studio_lang_v1',
      'corvanthe_studio_config_v2',
      'corvanthe_studio_progress_v2',
      'corvanthe_studio_teleop_prefs_v1',
      'corvanthe_studio_train_prefs_v1',
      'corvanthe_studio_infer_prefs_v1',
      'corvanthe_hw_viewstep_v1',
    ])
  })
})

describe('StudioConfig read-back', () => {
  const defaults = defaultStudioConfig()

  it.each([
    ['nothing stored', null, {}],
    ['unparsable text', '{not json', {}],
    ['a JSON array', '["127.168.1.9"]', {}],
    ['JSON null', 'null', {}],
    ['a JSON string', '"hello"', {}],
    ['the seven restorable fields', JSON.stringify({
      piIp: '127.0.0.7', leftMasterPort: 'COM7', rightMasterPort: 'COM8', datasetRepoId: 'me/towels',
      taskDescription: 'Fold the towel', outputDir: 'outputs/act_towels', selectedCheckpoint: '/ckpt/a',
    }), {
      piIp: '127.0.0.7', leftMasterPort: 'COM7', rightMasterPort: 'COM8', datasetRepoId: 'me/towels',
      taskDescription: 'Fold the towel', outputDir: 'outputs/act_towels', selectedCheckpoint: '/ckpt/a',
    }],
    ['empty texts keep the defaults', JSON.stringify({ piIp: '', outputDir: '' }), {}],
    ['wrong types are rejected', JSON.stringify({ piIp: 42, leftMasterPort: null, rightMasterPort: ['COM4'], datasetRepoId: true, outputDir: { a: 1 } }), {}],
    ['the eight other fields never come back', JSON.stringify({
      pythonPath: '/opt/py', workspaceDir: '/ws', lerobotDir: '/ws/lr', topCameraId: 'x', wristCameraId: 'y',
      robotModel: 'other', armProfile: 'other', teleopMode: 'solo',
    }), {}],
    ['unknown fields are dropped, known ones kept', JSON.stringify({ piIp: '127.1.1.1', extra: 'x', __proto__x: 1 }), { piIp: '127.1.1.1' }],
  ])('%s', (_name, text, changes) => {
    if (text !== null) localStorage.setItem(CONFIG_STORAGE_KEY, text)
    const config = readStudioConfig()
    expect(config).toEqual({ ...defaults, ...changes })
    expect(Object.keys(config)).toEqual([...STUDIO_CONFIG_FIELDS])
  })

  it('has defaults under one home folder and the fixed texts', () => {
    expect(defaults.pythonPath.endsWith('/work/corvanthe/.venv-official/bin/python')).toBe(true)
    expect(defaults.workspaceDir.endsWith('/work/corvanthe')).toBe(true)
    expect(defaults.lerobotDir).toBe(`${defaults.workspaceDir}/lerobot_corvanthe`)
    expect(defaults.selectedCheckpoint).toBe(
      `${defaults.workspaceDir}/outputs/act_cv2pro_pick_place/checkpoints/050000/pretrained_model`,
    )
    expect(defaults).toMatchObject({
      piIp: '192.168.10.2',
      leftMasterPort: '/dev/cu.usbmodem5B910458311',
      rightMasterPort: '/dev/cu.usbmodem5B790175581',
      robotModel: 'corvanthe2pro',
      armProfile: 'cv-leader-6dof',
      teleopMode: 'bimanual',
    })
  })
})

describe('StageProgress read-back', () => {
  it.each([
    ['nothing stored', null, 1, []],
    ['stage 3 with [1, 3, 4]', { currentStep: 3, completedStages: [1, 3, 4] }, 3, [3, 4]],
    ['stage 0', { currentStep: 0, completedStages: [2] }, 1, [2]],
    ['stage 6', { currentStep: 6 }, 1, []],
    ['stage 7 with [1, 2]', { currentStep: 7, completedStages: [1, 2] }, 1, [2]],
    ['a stage given as text', { currentStep: '3' }, 1, []],
    ['a fractional stage', { currentStep: 2.5 }, 1, []],
    ['completed not a list', { currentStep: 5, completedStages: '2,3' }, 5, []],
    ['junk and repeats inside the list', { currentStep: 2, completedStages: [5, 'x', null, 9, 5, 2] }, 2, [5, 2]],
  ])('%s', (_name, value, step, completed) => {
    if (value !== null) localStorage.setItem(PROGRESS_STORAGE_KEY, JSON.stringify(value))
    expect(readStageProgress()).toEqual({ currentStep: step, completedStages: completed })
  })
})

describe('writing', () => {
  it('writes nothing at start-up, then the whole settings record in field order once per change', async () => {
    const setItem = vi.spyOn(localStorage, 'setItem')
    const config = useStudioConfigStorage()
    await nextTick()
    expect(setItem).not.toHaveBeenCalled()

    // two fields changed in one step: one write
    config.value.leftMasterPort = 'COM3'
    config.value.rightMasterPort = 'COM4'
    await nextTick()
    expect(setItem).toHaveBeenCalledTimes(1)
    const written = stored(CONFIG_STORAGE_KEY) as Record<string, string>
    expect(Object.keys(written)).toEqual([...STUDIO_CONFIG_FIELDS])
    expect(written).toMatchObject({ leftMasterPort: 'COM3', rightMasterPort: 'COM4' })

    // a whole new record from a screen, with a stray field and another order
    const { piIp, ...rest } = config.value
    config.value = { extra: 'x', ...rest, piIp: '127.0.0.9' } as typeof config.value
    await nextTick()
    expect(setItem).toHaveBeenCalledTimes(2)
    const rewritten = stored(CONFIG_STORAGE_KEY) as Record<string, string>
    expect(Object.keys(rewritten)).toEqual([...STUDIO_CONFIG_FIELDS])
    expect(rewritten.piIp).toBe('127.0.0.9')
    void piIp
  })

  it('stores stage progress whenever either part changes, also a push into the list', async () => {
    localStorage.setItem(PROGRESS_STORAGE_KEY, JSON.stringify({ currentStep: 2, completedStages: [1, 2] }))
    const { currentStep, completedStages } = useStageProgressStorage()
    expect(currentStep.value).toBe(2)
    expect(completedStages.value).toEqual([2])
    await nextTick()
    // the loader dropped stage 1 but nothing is written until a change
    expect(stored(PROGRESS_STORAGE_KEY)).toEqual({ currentStep: 2, completedStages: [1, 2] })

    completedStages.value.push(3)
    await nextTick()
    expect(localStorage.getItem(PROGRESS_STORAGE_KEY)).toBe('{"currentStep":2,"completedStages":[2,3]}')

    currentStep.value = 4
    await nextTick()
    expect(stored(PROGRESS_STORAGE_KEY)).toEqual({ currentStep: 4, completedStages: [2, 3] })
  })

  it('takes preference fields by their rules and writes the record in default order', async () => {
    localStorage.setItem(
      STORAGE_KEYS.trainPrefs,
      JSON.stringify({ batchSize: 16, trainingSteps: 0, saveFreq: '5', junk: 1 }),
    )
    const prefs = useStoredRecord(
      STORAGE_KEYS.trainPrefs,
      { trainingSteps: 50000, batchSize: 8, saveFreq: 10000 },
      { trainingSteps: nonZeroNumber, batchSize: nonZeroNumber, saveFreq: nonZeroNumber },
    )
    expect(prefs.value).toEqual({ trainingSteps: 50000, batchSize: 16, saveFreq: 10000 })
    prefs.value.trainingSteps = 20000
    await nextTick()
    expect(localStorage.getItem(STORAGE_KEYS.trainPrefs)).toBe('{"trainingSteps":20000,"batchSize":16,"saveFreq":10000}')
  })

  it('oneOf accepts exact values only', () => {
    const rule = oneOf(1, 2)
    expect([1, 2, 3, '1', null].map(rule)).toEqual([true, true, false, false, false])
  })
})

describe('storage failures are dropped silently', () => {
  it('reads give the defaults when the storage refuses', () => {
    localStorage.setItem(CONFIG_STORAGE_KEY, JSON.stringify({ piIp: '127.9.9.9' }))
    vi.spyOn(localStorage, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    expect(readStudioConfig()).toEqual(defaultStudioConfig())
    expect(readStageProgress()).toEqual({ currentStep: 1, completedStages: [] })
    expect(readStoredObject(CONFIG_STORAGE_KEY)).toBeNull()
  })

  it('reads give the defaults when there is no storage at all', () => {
    vi.spyOn(globalThis, 'localStorage', 'get').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError')
    })
    expect(readStudioConfig()).toEqual(defaultStudioConfig())
    expect(() => writeStoredText(CONFIG_STORAGE_KEY, 'x')).not.toThrow()
  })

  it('a refused write keeps the value in memory and the old stored text', async () => {
    localStorage.setItem(CONFIG_STORAGE_KEY, JSON.stringify({ piIp: '127.0.0.1' }))
    const config = useStudioConfigStorage()
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError')
    })
    config.value.piIp = '127.0.0.2'
    await nextTick()
    expect(config.value.piIp).toBe('127.0.0.2')
    expect(stored(CONFIG_STORAGE_KEY)).toEqual({ piIp: '127.0.0.1' })
  })
})
