// The simulated robot code base (tests/fixtures/robot) against the workflow
// parsers: each program runs in a real pseudo-terminal, gets the keys the
// screens send, and its raw output chunks go through the same parsers.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import {
  calibrationArgs,
  followTestArgs,
  recordingArgs,
  replayArgs,
  rolloutArgs,
  trainingArgs,
  weightCheckScript,
} from './commands'
import { calibrationCue, parseRecordProgress, parseRolloutProgress, parseTrainingOutput, stripEscapes } from './output'
import { KEY_ENTER, KEY_ESCAPE, KEY_RERECORD, KEY_RIGHT, type WorkflowConfig } from './types'

const FIXTURE = resolve(__dirname, '../../tests/fixtures/robot')

interface Made {
  workspace: string
  lerobot_dir: string
  python: string
  lerobot_home: string
  checkpoint: string
  calibration_dir: string
}
interface Run {
  chunks: string[]
  exit_code: number
  pending_steps: number
}

let root: string
let ws: Made
let cfg: WorkflowConfig

beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), 'corvanthe-sim-'))
  ws = JSON.parse(execFileSync('python3', [join(FIXTURE, 'make_workspace.py'), root], { encoding: 'utf8' }))
  cfg = {
    pythonPath: ws.python,
    workspaceDir: ws.workspace,
    lerobotDir: ws.lerobot_dir,
    piIp: '192.168.10.2',
    leftMasterPort: '/dev/ttyACM0',
    rightMasterPort: '/dev/ttyACM1',
    datasetRepoId: 'local/cv2pro_pick_place',
    taskDescription: 'Pick up the target block and place it into the basket',
    outputDir: 'outputs/act_cv2pro_pick_place',
    selectedCheckpoint: '',
  }
}, 60_000) // copying the simulated workspace takes a while on a busy machine
afterAll(() => rmSync(root, { recursive: true, force: true }))

function drive(args: string[], steps: { wait: string; send: string }[] = [], env: Record<string, string> = {}): Run {
  const job = {
    argv: [cfg.pythonPath, ...args],
    cwd: ws.workspace,
    env: { HF_LEROBOT_HOME: ws.lerobot_home, SIM_TIME_SCALE: '0.1', ...env },
    timeout: 60,
    steps,
  }
  const out = execFileSync('python3', [join(FIXTURE, 'drive.py')], { input: JSON.stringify(job), encoding: 'utf8', timeout: 90_000 })
  return JSON.parse(out) as Run
}

const dedupe = <T>(xs: T[]): T[] => xs.filter((x, i) => i === 0 || JSON.stringify(x) !== JSON.stringify(xs[i - 1]))

describe('simulated robot code base', { timeout: 120_000 }, () => {
  it('calibration: four Enters give the cues in order and write both files', () => {
    const run = drive(calibrationArgs(cfg), [
      { wait: 'middle', send: KEY_ENTER },
      { wait: 'range_min', send: KEY_ENTER },
      { wait: 'middle', send: KEY_ENTER },
      { wait: 'range_min', send: KEY_ENTER },
    ])
    expect(run.exit_code).toBe(0)
    expect(run.pending_steps).toBe(0)
    const cues = dedupe(run.chunks.map(calibrationCue).filter((c) => c !== null))
    expect(cues).toEqual(['middle', 'sweep', 'middle', 'sweep', 'saved'])
    for (const side of ['left', 'right']) {
      expect(existsSync(join(ws.calibration_dir, `so101_leader_bi_${side}.json`))).toBe(true)
    }
  })

  it('calibration on a port that is not there ends at once', () => {
    const run = drive(calibrationArgs(cfg), [], { SIM_MISSING_PORTS: '/dev/ttyACM1' })
    expect(run.exit_code).toBe(1)
    expect(run.chunks.join('')).toContain("Could not connect on port '/dev/ttyACM1'")
  })

  it('follow test in no-robot mode runs until interrupted', () => {
    const run = drive(followTestArgs(cfg, true), [{ wait: 'shoulder_pan', send: '\x03' }])
    expect(run.exit_code).toBe(0)
    const text = run.chunks.join('')
    expect(text).toContain('No-robot mode')
    expect(text).not.toContain('Connecting to robot')
  })

  it('recording: re-record, next episode through RESET, finish with Escape', () => {
    const params = { episodes: 3, episodeTimeS: 60, resetTimeS: 60, resume: true }
    const run = drive(recordingArgs(cfg, params), [
      { wait: '\\[RECORD\\] Ep 1 \\| \\d+s', send: KEY_RERECORD },
      { wait: 'Re-record episode 1', send: '' },
      { wait: '\\[RECORD\\] Ep 1 \\| \\d+s', send: KEY_RIGHT },
      { wait: '\\[RESET\\] Ep 1 \\| \\d+s', send: KEY_RIGHT },
      { wait: '\\[RECORD\\] Ep 2 \\| \\d+s', send: KEY_ESCAPE },
    ])
    expect(run.exit_code).toBe(0)
    expect(run.pending_steps).toBe(0)
    const phases = dedupe(
      run.chunks.map((c) => parseRecordProgress(stripEscapes(c))).flatMap((p) => (p ? [[p.phase, p.episode]] : [])),
    )
    expect(phases).toEqual([
      ['RECORD', 1],
      ['RESET', 1],
      ['RECORD', 2],
    ])
    const info = JSON.parse(readFileSync(join(ws.lerobot_home, 'local/cv2pro_pick_place/meta/info.json'), 'utf8'))
    expect(info.total_episodes).toBe(5 + 2)
    // Raw chunks carry colour codes: without escape removal nothing is read.
    expect(run.chunks.some((c) => parseRecordProgress(c) !== null)).toBe(false)
  })

  it('recording onto an existing dataset without resume fails', () => {
    const run = drive(recordingArgs(cfg, { episodes: 1, episodeTimeS: 5, resetTimeS: 5, resume: false }))
    expect(run.exit_code).toBe(1)
    expect(run.chunks.join('')).toContain('FileExistsError')
  })

  it('replay plays episode 0 to the end', () => {
    const run = drive(replayArgs(cfg))
    expect(run.exit_code).toBe(0)
    expect(run.chunks.join('')).toContain('Replay finished')
  })

  it('training: steps with K suffixes read at full value, loss shown, checkpoints written', () => {
    const c = { ...cfg, datasetRepoId: 'local/cv2pro_stack_cups', outputDir: 'outputs/act_cv2pro_stack_cups' }
    const run = drive(trainingArgs(c, { steps: 20000, batchSize: 8, saveFreq: 10000, device: 'cuda' }))
    expect(run.exit_code).toBe(0)
    const parsed = run.chunks.map((ch) => parseTrainingOutput(stripEscapes(ch)))
    const steps = parsed.flatMap((p) => (p.step !== undefined ? [p.step] : []))
    expect(steps.length).toBeGreaterThan(5)
    expect(steps.at(-1)).toBe(20000)
    expect(steps).toContain(10000)
    expect([...steps].sort((a, b) => a - b)).toEqual(steps)
    expect(parsed.some((p) => p.loss !== undefined && /^\d+\.\d{3}$/.test(p.loss))).toBe(true)
    for (const dir of ['010000', '020000']) {
      expect(existsSync(join(ws.workspace, c.outputDir, 'checkpoints', dir, 'pretrained_model', 'config.json'))).toBe(true)
    }
    // A second run into the same output folder is refused, as LeRobot does.
    const again = drive(trainingArgs(c, { steps: 200, batchSize: 8, saveFreq: 100, device: 'cuda' }))
    expect(again.exit_code).not.toBe(0)
    expect(again.chunks.join('')).toContain('already exists')
  })

  it('weight check: green line for the fixture checkpoint, yellow for a missing one', () => {
    const ok = drive(['-c', weightCheckScript(ws.checkpoint)])
    expect(ok.exit_code).toBe(0)
    expect(ok.chunks.join('')).toMatch(/\x1b\[1;32m✔ 校验通过 \(\d+\.\d{2}M 参数\)\x1b\[0m/)
    const missing = drive(['-c', weightCheckScript(join(ws.workspace, 'outputs/none/checkpoints/050000/pretrained_model'))])
    expect(missing.exit_code).toBe(0)
    expect(missing.chunks.join('')).toContain('\x1b[1;33m⚠ 未找到模型权重\x1b[0m')
  })

  it('weight check finds the policy class in the layout of LeRobot before 0.6', () => {
    const old = drive(['-c', weightCheckScript(ws.checkpoint)], [], { SIM_LEROBOT_VERSION: '0.5' })
    expect(old.exit_code).toBe(0)
    expect(old.chunks.join('')).toMatch(/✔ 校验通过 \(\d+\.\d{2}M 参数\)/)
  })

  it('rollout: EVAL and RESET phases, next episode and finish keys', () => {
    const run = drive(rolloutArgs(cfg, { checkpoint: ws.checkpoint, episodes: 3, episodeTimeS: 60 }), [
      { wait: '\\[EVAL\\] Ep 1/3 \\| \\d+s', send: KEY_RIGHT },
      { wait: 'Prepare evaluation episode 2/3: \\d+s', send: KEY_RIGHT },
      { wait: '\\[EVAL\\] Ep 2/3 \\| \\d+s', send: KEY_ESCAPE },
    ])
    expect(run.exit_code).toBe(0)
    expect(run.pending_steps).toBe(0)
    const phases = dedupe(
      run.chunks.map((c) => parseRolloutProgress(stripEscapes(c))).flatMap((p) => (p ? [[p.phase, p.episode]] : [])),
    )
    expect(phases).toEqual([
      ['EVAL', 1],
      ['RESET', 2],
      ['EVAL', 2],
    ])
    expect(existsSync(join(ws.lerobot_home, 'local/eval_cv2pro_pick_place/meta/info.json'))).toBe(true)
  })

  it('rollout rejects a dataset name without eval_', () => {
    const args = rolloutArgs(cfg, { checkpoint: ws.checkpoint, episodes: 1, episodeTimeS: 5 }).map((a) =>
      a.startsWith('--dataset.repo_id=') ? '--dataset.repo_id=local/cv2pro_pick_place' : a,
    )
    const run = drive(args)
    expect(run.exit_code).toBe(2)
  })
})
