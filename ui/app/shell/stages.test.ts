import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { placeholderHardwareStatus, placeholderSoftwareEnv, toHardwareStatusView } from './placeholders'
import { DEFAULT_CODE_REPOSITORY_URL } from './repository'
import {
  applyStageMarks,
  chooseCheckpoint,
  completedAfterNext,
  fallbackCheckpointPath,
  isStageDone,
  portDefaultsForOs,
  portsFromDetected,
  type StageFindings,
} from './stages'

const mac = { leftMasterPort: '/dev/cu.usbmodem5B910458311', rightMasterPort: '/dev/cu.usbmodem5B790175581' }

describe('leader-arm ports at start-up', () => {
  it.each([
    ['linux', mac, { leftMasterPort: '/dev/ttyACM0', rightMasterPort: '/dev/ttyACM1' }],
    ['windows', mac, { leftMasterPort: 'COM3', rightMasterPort: 'COM4' }],
    ['windows', { leftMasterPort: '/dev/ttyUSB0', rightMasterPort: 'COM9' }, { leftMasterPort: 'COM3', rightMasterPort: 'COM4' }],
    ['linux', { leftMasterPort: '/dev/ttyUSB0', rightMasterPort: '/dev/cu.x' }, { leftMasterPort: '/dev/ttyUSB0', rightMasterPort: '/dev/cu.x' }],
    ['windows', { leftMasterPort: 'COM7', rightMasterPort: '/dev/cu.x' }, { leftMasterPort: 'COM7', rightMasterPort: '/dev/cu.x' }],
    ['macos', mac, mac],
  ])('%s with %j', (os, ports, expected) => {
    expect(portDefaultsForOs(os, ports)).toEqual(expected)
  })

  it.each([
    [['COM3', 'COM5', 'COM9'], { leftMasterPort: 'COM3', rightMasterPort: 'COM5' }],
    [['COM3'], { leftMasterPort: 'COM3', rightMasterPort: 'COM8' }],
    [[], { leftMasterPort: 'COM7', rightMasterPort: 'COM8' }],
    // The stored pair is replaced even when it holds the same ports swapped.
    [['COM8', 'COM7'], { leftMasterPort: 'COM8', rightMasterPort: 'COM7' }],
  ])('detected %j', (detected, expected) => {
    expect(portsFromDetected(detected, { leftMasterPort: 'COM7', rightMasterPort: 'COM8' })).toEqual(expected)
  })
})

describe('checkpoint choice', () => {
  it.each([
    [['A', 'B'], 'B', 'B'],
    [['A', 'B'], 'C', 'A'],
    [['A', 'B'], '', 'A'],
    [[], 'C', 'C'],
    [[], '', '/ws/outputs/act_x/checkpoints/050000/pretrained_model'],
  ])('checkpoints %j with selection %j -> %j', (checkpoints, selected, expected) => {
    expect(chooseCheckpoint(checkpoints, selected, '/ws', 'outputs/act_x')).toBe(expected)
  })

  it('fallback path', () => {
    expect(fallbackCheckpointPath('C:\\w', 'outputs/a')).toBe('C:\\w/outputs/a/checkpoints/050000/pretrained_model')
  })
})

describe('stage marks', () => {
  const none = { calibration_exists: false, datasets: [], checkpoints: [] }
  it('adds 2, 3 and 4 from findings, never twice, never removes', () => {
    expect(applyStageMarks([], none)).toEqual([])
    expect(
      applyStageMarks([5], { calibration_exists: true, datasets: [{ repo_id: 'a/b', total_episodes: 3 }], checkpoints: ['c'] }),
    ).toEqual([5, 2, 3, 4])
    expect(applyStageMarks([4, 2], { ...none, calibration_exists: true, checkpoints: ['c'] })).toEqual([4, 2])
    expect(applyStageMarks([3], none)).toEqual([3])
    expect(applyStageMarks([], { ...none, datasets: [{ repo_id: 'a/b', total_episodes: 0 }] })).toEqual([])
  })

  it('next stage records 2 to 5 once, never 1', () => {
    expect(completedAfterNext([], 1)).toEqual([])
    expect(completedAfterNext([], 2)).toEqual([2])
    expect(completedAfterNext([2], 2)).toEqual([2])
    expect(completedAfterNext([2], 4)).toEqual([2, 4])
  })
})

describe('isStageDone', () => {
  function findings(over: Partial<StageFindings> = {}): StageFindings {
    return {
      hardwareStatus: placeholderHardwareStatus(),
      softwareEnv: placeholderSoftwareEnv(),
      calibrationExists: false,
      datasets: [],
      checkpoints: [],
      completedStages: [],
      ...over,
    }
  }

  it('never marks stage 1 from the placeholders; needs both arms and a ready environment', () => {
    expect(isStageDone(1, findings())).toBe(false)
    const hw = placeholderHardwareStatus()
    hw.masterArms.leftConnected = true
    hw.masterArms.rightConnected = true
    const env = placeholderSoftwareEnv()
    expect(isStageDone(1, findings({ hardwareStatus: hw, softwareEnv: env }))).toBe(false)
    env.is_all_ready = true
    expect(isStageDone(1, findings({ hardwareStatus: hw, softwareEnv: env }))).toBe(true)
    hw.masterArms.rightConnected = false
    expect(isStageDone(1, findings({ hardwareStatus: hw, softwareEnv: env }))).toBe(false)
  })

  it('stages 2 to 4 follow live findings, whatever was recorded', () => {
    const recorded = findings({ completedStages: [2, 3, 4] })
    expect([2, 3, 4].map((n) => isStageDone(n, recorded))).toEqual([false, false, false])
    const f = findings({
      calibrationExists: true,
      datasets: [{ repo_id: 'x/y', total_episodes: 0 }, { repo_id: 'x/z', total_episodes: 1 }],
      checkpoints: ['/c'],
    })
    expect([2, 3, 4].map((n) => isStageDone(n, f))).toEqual([true, true, true])
  })

  it('stage 5 only from the recorded list; other numbers never', () => {
    expect(isStageDone(5, findings())).toBe(false)
    expect(isStageDone(5, findings({ completedStages: [5] }))).toBe(true)
    expect(isStageDone(0, findings({ completedStages: [0] }))).toBe(false)
    expect(isStageDone(6, findings({ completedStages: [6] }))).toBe(false)
  })
})

describe('placeholders and views', () => {
  it('the repository default is the example deployment file address', () => {
    const example = JSON.parse(readFileSync(resolve(__dirname, '../../../config/corvanthe-studio.example.json'), 'utf8'))
    expect(DEFAULT_CODE_REPOSITORY_URL).toBe(example.code_repository_url)
    expect(placeholderSoftwareEnv().git.remote_url).toBe(example.code_repository_url)
  })

  it('hardware view copies every field in camelCase', () => {
    const view = toHardwareStatusView({
      pi_ip: '127.0.0.2',
      pi_reachable: true,
      zmq_port_5555_open: true,
      zmq_port_5556_open: false,
      master_arms: { left_port: 'COM3', right_port: 'COM4', left_connected: true, right_connected: false },
      cameras: [{ id: 'forward', name: 'n', detected: true, path: 'p' }],
      permission_ok: true,
      permission_hint: null,
    })
    expect(view).toEqual({
      piIp: '127.0.0.2',
      piReachable: true,
      zmqPort5555Open: true,
      zmqPort5556Open: false,
      masterArms: { leftPort: 'COM3', rightPort: 'COM4', leftConnected: true, rightConnected: false },
      cameras: [{ id: 'forward', name: 'n', detected: true, path: 'p' }],
      permissionOk: true,
      permissionHint: null,
    })
  })
})
