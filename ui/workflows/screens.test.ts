// The four workflow screens, mounted with a stand-in bridge that delivers
// terminal output chunks: gates, cues and progress, keys, run requests, views.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { defaultStudioConfig, type StudioConfig } from '../app/storage'
import { useStudioLocale } from '../app/locale'
import type { RunCommandRequest } from './types'

type Handler = (e: { event: string; payload: unknown }) => void
const handlers = new Set<Handler>()
let refuseListen = false
vi.mock('../app/bridge', () => ({
  listen: (_event: string, h: Handler) => {
    if (refuseListen) return Promise.reject('listen refused')
    handlers.add(h)
    return Promise.resolve(() => handlers.delete(h))
  },
  invoke: () => Promise.reject('no bridge'),
}))

async function output(...chunks: string[]): Promise<void> {
  for (const c of chunks) for (const h of handlers) h({ event: 'pty-data', payload: c })
  await nextTick()
}

import CalibrationWizard from './CalibrationWizard.vue'
import TeleopRecord from './TeleopRecord.vue'
import TrainingPipeline from './TrainingPipeline.vue'
import InferenceRunner from './InferenceRunner.vue'

const config = (over: Partial<StudioConfig> = {}): StudioConfig => ({
  ...defaultStudioConfig(),
  pythonPath: '/ws/py',
  workspaceDir: '/ws',
  lerobotDir: '/ws/lr',
  selectedCheckpoint: '',
  ...over,
})

let wrappers: VueWrapper[] = []
// The page shell calls a run's start callback once the run really starts; by
// default here every run starts.
const acceptRuns = (_request: RunCommandRequest, onStart?: () => void) => onStart?.()
async function mountScreen<T>(component: T, props: Record<string, unknown>): Promise<VueWrapper> {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const w = mount(component as any, { props: { onRunCommand: acceptRuns, ...props } })
  wrappers.push(w)
  await flushPromises()
  return w
}
const testid = (w: VueWrapper, id: string) => w.find(`[data-testid="${id}"]`)
const runs = (w: VueWrapper) => (w.emitted('run-command') ?? []).map((e) => e[0] as RunCommandRequest)
const keys = (w: VueWrapper) => (w.emitted('send-key') ?? []).map((e) => e[0])

beforeEach(() => {
  localStorage.clear()
  useStudioLocale().setLocale('en')
})
afterEach(() => {
  refuseListen = false
  for (const w of wrappers) w.unmount()
  wrappers = []
  expect(handlers.size).toBe(0)
})

describe('CalibrationWizard', () => {
  it('walks the four steps with a carriage return each and follows the calibration cues', async () => {
    const w = await mountScreen(CalibrationWizard, { config: config() })
    await testid(w, 'calib-start-guided').trigger('click')
    expect(runs(w)).toHaveLength(1)
    expect(runs(w)[0].title).toBe('双主臂校准')
    expect(runs(w)[0].args[0]).toBe('/ws/lr/examples/corvanthe/calibrate_bi.py')

    // Not running yet: the confirm button is disabled and sends nothing.
    await testid(w, 'calib-confirm').trigger('click')
    expect(keys(w)).toEqual([])
    expect(testid(w, 'calib-stopped').exists()).toBe(true)

    await w.setProps({ isRunning: true })
    expect(testid(w, 'calib-hint').text()).toBe('⏳ 正在连接主控臂串口...')
    await output('Move', ' left arm to the middle')
    expect(testid(w, 'calib-hint').text()).toBe('⏳ 正在连接主控臂串口...')
    await output('Move the arm to the middle ... Calibration saved')
    expect(testid(w, 'calib-hint').text()).toBe('Servos ready: Pose arm into 90° midpoint then click confirm below')
    expect(testid(w, 'calib-chip-1').attributes('data-state')).toBe('current')
    await testid(w, 'calib-confirm').trigger('click')
    useStudioLocale().setLocale('zh')
    await output('Recording positions')
    expect(testid(w, 'calib-hint').text()).toBe('正在实时记录角度：请把每个关节来回掰动一遍后点击下方按钮')
    useStudioLocale().setLocale('en')

    for (let i = 2; i <= 3; i++) {
      expect(testid(w, `calib-chip-${i}`).attributes('data-state')).toBe('current')
      await testid(w, 'calib-confirm').trigger('click')
      expect(testid(w, `calib-chip-${i}`).attributes('data-state')).toBe('done')
    }
    expect(testid(w, 'calib-mid-photo').exists()).toBe(false)
    await testid(w, 'calib-confirm').trigger('click')
    expect(keys(w)).toEqual(['\r', '\r', '\r', '\r'])

    // View 3 while the script is still saving.
    const toggle = testid(w, 'follow-toggle')
    expect(toggle.text()).toBe('Saving calibration...')
    expect(toggle.attributes('disabled')).toBeDefined()
    await w.setProps({ isRunning: false })
    expect(testid(w, 'follow-toggle').text()).toBe('Start Follow Test')
    expect(testid(w, 'follow-toggle').attributes('disabled')).toBeUndefined()
  })

  it('follows the script when its cues run ahead of the wizard, never when they repeat or come late', async () => {
    const w = await mountScreen(CalibrationWizard, { config: config() })
    await testid(w, 'calib-start-guided').trigger('click')
    await w.setProps({ isRunning: true })
    const current = () => w.findAll('[data-state="current"]').map((c) => c.attributes('data-testid'))
    await output('Move left leader arm to the middle of its range of motion and press ENTER....')
    expect(current()).toEqual(['calib-chip-1'])
    // Enter typed into the terminal: the script records the range, the wizard follows.
    await output('Move all joints sequentially through their entire ranges of motion.\nRecording positions. Press ENTER to stop...\n')
    expect(current()).toEqual(['calib-chip-2'])
    await output('NAME | range_min | POS | range_max', 'NAME | range_min | POS | range_max')
    expect(current()).toEqual(['calib-chip-2'])
    await testid(w, 'calib-confirm').trigger('click')
    // A redraw of the table printed before the script read the Enter.
    await output('NAME | range_min | POS | range_max')
    expect(current()).toEqual(['calib-chip-3'])
    // Two steps ahead in one chunk, then the end of the calibration.
    await output('Move right leader arm to the middle ... \nRecording positions. Press ENTER to stop...')
    expect(current()).toEqual(['calib-chip-4'])
    await output('Writing calibration...\nCalibration saved to left.json\n')
    expect(testid(w, 'follow-toggle').text()).toBe('Saving calibration...')
    expect(keys(w)).toEqual(['\r'])
  })

  it('a start the shell does not carry out (declined) leaves the wizard as it was', async () => {
    const w = await mountScreen(CalibrationWizard, { config: config(), onRunCommand: () => {} })
    await testid(w, 'calib-start-guided').trigger('click')
    expect(runs(w)).toHaveLength(1)
    expect(testid(w, 'calib-start-guided').exists()).toBe(true)
    expect(testid(w, 'calib-stopped').exists()).toBe(false)
  })

  it('mirrors the midpoint photo for the right arm only', async () => {
    const w = await mountScreen(CalibrationWizard, { config: config(), isRunning: false })
    await testid(w, 'calib-start-guided').trigger('click')
    await w.setProps({ isRunning: true })
    expect(testid(w, 'calib-mid-photo').attributes('data-mirrored')).toBe('false')
    expect(testid(w, 'calib-mid-photo').attributes('alt')).toBe('Midpoint position photo')
    await testid(w, 'calib-confirm').trigger('click')
    expect(testid(w, 'calib-sweep-drawing').text()).toContain('← Rotate →')
    await testid(w, 'calib-confirm').trigger('click')
    expect(testid(w, 'calib-mid-photo').attributes('data-mirrored')).toBe('true')
  })

  it('ignores cues from the follow test and from before any start', async () => {
    const w = await mountScreen(CalibrationWizard, { config: config() })
    await output('Move to the middle')
    await testid(w, 'calib-skip').trigger('click')
    await testid(w, 'follow-toggle').trigger('click')
    await w.setProps({ isRunning: true })
    expect(testid(w, 'follow-toggle').text()).toBe('Stop Follow Test')
    await output('Move to the middle', 'Calibration saved')
    await testid(w, 'follow-back').trigger('click')
    await testid(w, 'calib-start-guided').trigger('click')
    expect(testid(w, 'calib-hint').text()).toBe('⏳ 正在连接主控臂串口...')
  })

  it('switches --no_robot in the follow-test arguments and preview', async () => {
    const w = await mountScreen(CalibrationWizard, { config: config() })
    await testid(w, 'calib-skip').trigger('click')
    await w.find('button[role="switch"]').trigger('click')
    await w.find('button[aria-expanded]').trigger('click')
    expect(w.text()).toContain('--teleop.right_port=/dev/cu.usbmodem5B790175581 --no_robot')
    await testid(w, 'follow-toggle').trigger('click')
    expect(runs(w)[0].title).toBe('主从跟随测试')
    expect(runs(w)[0].args.at(-1)).toBe('--no_robot')
    await w.find('button[role="switch"]').trigger('click')
    expect(w.text()).not.toContain('--no_robot')
  })

  it('Back in the wizard stops a running script first; Back in the follow test stops nothing', async () => {
    const w = await mountScreen(CalibrationWizard, { config: config() })
    await testid(w, 'calib-start-guided').trigger('click')
    await w.setProps({ isRunning: true })
    await testid(w, 'calib-back').trigger('click')
    expect(w.emitted('stop')).toHaveLength(1)
    expect(testid(w, 'calib-start-guided').exists()).toBe(true)
    await testid(w, 'calib-skip').trigger('click')
    await testid(w, 'follow-toggle').trigger('click')
    await testid(w, 'follow-back').trigger('click')
    expect(w.emitted('stop')).toHaveLength(1)
  })
})

describe('TeleopRecord', () => {
  const datasets = [
    { repo_id: 'local/cv2pro_pick_place', total_episodes: 5 },
    { repo_id: 'local/other', total_episodes: 2 },
  ]

  it('opens the console from a stored view step and turns resume on for a recorded dataset', async () => {
    localStorage.setItem('corvanthe_studio_teleop_prefs_v1', JSON.stringify({ viewStep: 2, episodeTimeS: 0 }))
    const w = await mountScreen(TeleopRecord, { config: config(), datasets, calibrationExists: true })
    expect(testid(w, 'start-recording').text()).toBe('Resume (From Ep 6)')
    expect(testid(w, 'uncalibrated-warning').exists()).toBe(false)
    expect(w.text()).toContain('1Click "Start Recording" below2Teleoperate leader arms, then click "Next Episode"3Reset task objects')
    await testid(w, 'start-recording').trigger('click')
    const r = runs(w)[0]
    expect(r.title).toBe('录制数据 (local/cv2pro_pick_place)')
    expect(r.args).toContain('--dataset.episode_time_s=45')
    expect(r.args.at(-1)).toBe('--resume=true')
    expect(JSON.parse(localStorage.getItem('corvanthe_studio_teleop_prefs_v1')!).resumeExisting).toBe(true)
  })

  it('applies the dataset-to-output rule on every edit of the id box', async () => {
    const w = await mountScreen(TeleopRecord, { config: config({ datasetRepoId: 'local/new' }), datasets })
    await testid(w, 'dataset-id').setValue('team/')
    await testid(w, 'dataset-id').setValue('a/b/local/other')
    const sent = (w.emitted('update:config') ?? []).map((e) => e[0] as StudioConfig)
    expect(sent.map((c) => [c.datasetRepoId, c.outputDir])).toEqual([
      ['team/', 'outputs/act_cv2pro_task'],
      ['a/b/local/other', 'outputs/act_other'],
    ])
    expect(testid(w, 'resume-switch').attributes('data-state')).toBe('unchecked')
    await w.findAll('[data-testid="dataset-choice"]')[1].trigger('click')
    expect(testid(w, 'resume-switch').attributes('data-state')).toBe('checked')
  })

  it('a custom episode count replaces the preset until emptied', async () => {
    const w = await mountScreen(TeleopRecord, { config: config(), datasets: [] })
    expect(testid(w, 'episodes-30').attributes('data-selected')).toBe('true')
    await testid(w, 'episodes-custom').setValue('12')
    expect(testid(w, 'episodes-30').attributes('data-selected')).toBe('false')
    await testid(w, 'to-console').trigger('click')
    expect(w.text()).toContain('Target: 12 eps')
    await testid(w, 'start-recording').trigger('click')
    expect(runs(w)[0].args).toContain('--dataset.num_episodes=12')
    await testid(w, 'back-to-settings').trigger('click')
    await testid(w, 'episodes-custom').setValue('')
    expect(testid(w, 'episodes-30').attributes('data-selected')).toBe('true')
  })

  it('follows RECORD and RESET phases while recording, sends the three keys, never parses a replay', async () => {
    localStorage.setItem('corvanthe_studio_teleop_prefs_v1', JSON.stringify({ viewStep: 2 }))
    const w = await mountScreen(TeleopRecord, { config: config({ taskDescription: 'Pick it up' }), datasets: [] })
    await w.find('button[aria-expanded]').trigger('click')
    expect(w.text()).toContain('--dataset.single_task="Pick it up" --dataset.num_episodes=30')

    await testid(w, 'start-recording').trigger('click')
    await w.setProps({ isRunning: true })
    expect(testid(w, 'phase-panel').attributes('data-phase')).toBe('INIT')
    await output('\x1b[1;31m[RECORD]\x1b[0m Ep 3 | 42s ... [RECORD] Ep 3 | 41s')
    expect(testid(w, 'phase-panel').attributes('data-phase')).toBe('RECORD')
    expect(testid(w, 'phase-panel').text()).toContain('Recording • Episode 3 / 30')
    expect(testid(w, 'phase-countdown').text()).toBe('42s left')
    await output('[RESET] Ep 3 |', ' 9s')
    expect(testid(w, 'phase-panel').attributes('data-phase')).toBe('RECORD')
    await output('\r\x1b[2K[RESET] Ep 3 | 9s')
    expect(testid(w, 'phase-panel').text()).toContain('Paused • Environment Reset (After Ep 3)')
    expect(testid(w, 'key-next').text()).toBe('Ready, Next Episode (->)')

    await testid(w, 'key-next').trigger('click')
    await testid(w, 'key-rerecord').trigger('click')
    await testid(w, 'key-finish').trigger('click')
    expect(keys(w)).toEqual(['\x1b[C', 'r', '\x1b'])

    await w.setProps({ isRunning: false })
    await testid(w, 'start-replay').trigger('click')
    expect(runs(w)[1].title).toBe('回放第 0 集 (local/cv2pro_pick_place)')
    await w.setProps({ isRunning: true })
    expect(testid(w, 'phase-panel').exists()).toBe(false)
    expect(testid(w, 'console-badge').text()).toBe('Replaying')
    await output('[RECORD] Ep 7 | 5s')
    await w.setProps({ isRunning: false })
    // A new recording starts from INIT at episode 1 again.
    await testid(w, 'start-recording').trigger('click')
    await w.setProps({ isRunning: true })
    expect(testid(w, 'phase-panel').attributes('data-phase')).toBe('INIT')
  })
})

describe('TrainingPipeline', () => {
  it('reads steps and loss only while its own run goes, with abbreviated steps at full value', async () => {
    const w = await mountScreen(TrainingPipeline, { config: config(), systemInfo: { os: 'macos' } })
    await output('step:100 loss:9.9')
    await testid(w, 'train-toggle').trigger('click')
    expect(runs(w)[0].title).toBe('训练模型 (50000 步)')
    expect(runs(w)[0].args).toContain('--policy.device=mps')
    await w.setProps({ isRunning: true })
    expect(testid(w, 'train-progress-text').text()).toBe('Initializing model and loading dataset...')
    expect(testid(w, 'train-progress-bar').attributes('data-value')).toBe('2')
    expect(testid(w, 'train-loss').exists()).toBe(false)

    await output('INFO \x1b[1mstep:\x1b[0m10K smpl:80K ep:5 epch:0.52 loss:0.812 grdn:1\r\n')
    expect(testid(w, 'train-progress-text').text()).toBe('Training: Step 10000 / 50000')
    expect(testid(w, 'train-loss').text()).toBe('Loss: 0.812')
    expect(testid(w, 'train-progress-bar').attributes('data-value')).toBe('20')
    await output('STEP=1\r\n', 'LOSS=0.5.1\r\n')
    expect(testid(w, 'train-progress-bar').attributes('data-value')).toBe('0')
    expect(testid(w, 'train-loss').text()).toBe('Loss: 0.5.1')

    await w.setProps({ isRunning: false })
    expect(testid(w, 'train-progress').exists()).toBe(false)
  })

  it('while a training runs, measures against its own steps and keeps the settings it started with', async () => {
    const datasets = [
      { repo_id: 'local/a', total_episodes: 5 },
      { repo_id: 'local/b', total_episodes: 9 },
    ]
    const w = await mountScreen(TrainingPipeline, { config: config({ datasetRepoId: 'local/a' }), datasets })
    await testid(w, 'steps-100000').trigger('click')
    await testid(w, 'train-toggle').trigger('click')
    await w.setProps({ isRunning: true })
    await testid(w, 'steps-20000').trigger('click')
    // The dataset changed elsewhere (the recording stage) while the training runs.
    await w.setProps({ config: config({ datasetRepoId: 'local/b', outputDir: 'outputs/act_b' }) })
    await output('INFO step:51K loss:0.3\r\n')
    expect(testid(w, 'train-progress-text').text()).toBe('Training: Step 51000 / 100000')
    expect(testid(w, 'train-progress-bar').attributes('data-value')).toBe('51')
    expect(testid(w, 'steps-100000').attributes('data-selected')).toBe('true')
    expect(testid(w, 'steps-20000').attributes('disabled')).toBeDefined()
    expect(testid(w, 'train-dataset').text()).toBe('local/a')
    expect(testid(w, 'switch-dataset').exists()).toBe(false)
    await w.find('button[aria-expanded]').trigger('click')
    expect(w.text()).toContain('--dataset.repo_id=local/a')
    await testid(w, 'dirs-toggle').trigger('click')
    expect(testid(w, 'dir-dataset').attributes('disabled')).toBeDefined()
    expect((testid(w, 'dir-output').element as HTMLInputElement).value).toBe('outputs/act_cv2pro_pick_place')

    // Once it ends the screen shows the current settings and offers them again.
    await w.setProps({ isRunning: false })
    expect(testid(w, 'train-dataset').text()).toBe('local/b')
    expect(testid(w, 'steps-20000').attributes('disabled')).toBeUndefined()
    expect(testid(w, 'dir-dataset').attributes('disabled')).toBeUndefined()
  })

  it('a training start that the shell does not carry out keeps the last progress', async () => {
    const w = await mountScreen(TrainingPipeline, { config: config(), onRunCommand: () => {} })
    await w.setProps({ isRunning: true })
    await output('INFO step:7K loss:0.9\r\n')
    await w.setProps({ isRunning: false })
    await testid(w, 'train-toggle').trigger('click')
    await w.setProps({ isRunning: true })
    expect(testid(w, 'train-progress-text').text()).toBe('Training: Step 7000 / 50000')
  })

  it('shows a log line cut between chunks only once it is whole', async () => {
    const w = await mountScreen(TrainingPipeline, { config: config() })
    await w.setProps({ isRunning: true })
    const shown = () => [testid(w, 'train-progress-text').text(), testid(w, 'train-loss').text()]
    await output('INFO step:9K smpl:144K loss:3.601 grdn:12.5\r\n', 'INFO \x1b[1mstep:\x1b[0m1', '0K smpl:160K loss:3.')
    expect(shown()).toEqual(['Training: Step 9000 / 50000', 'Loss: 3.601'])
    await output('573 grdn:12.311 l1_loss:0.210\r\nINFO step:11K loss:n')
    expect(shown()).toEqual(['Training: Step 10000 / 50000', 'Loss: 3.573'])
    await output('an grdn:nan\r\n')
    expect(shown()).toEqual(['Training: Step 11000 / 50000', 'Loss: NaN'])
  })

  it('a new run does not finish the last run\'s cut line', async () => {
    const w = await mountScreen(TrainingPipeline, { config: config() })
    await w.setProps({ isRunning: true })
    await output('step:5K smpl:4')
    await w.setProps({ isRunning: false })
    await testid(w, 'train-toggle').trigger('click')
    await w.setProps({ isRunning: true })
    await output('0K loss:1.0\r\n')
    expect(testid(w, 'train-progress-text').text()).toBe('Initializing model and loading dataset...')
    expect(testid(w, 'train-loss').text()).toBe('Loss: 1.0')
  })

  it('presets set steps and batch size, never the save frequency', async () => {
    localStorage.setItem('corvanthe_studio_train_prefs_v1', JSON.stringify({ saveFreq: 5000 }))
    const w = await mountScreen(TrainingPipeline, { config: config() })
    await testid(w, 'steps-100000').trigger('click')
    expect(localStorage.getItem('corvanthe_studio_train_prefs_v1')).toBe('{"trainingSteps":100000,"batchSize":16,"saveFreq":5000}')
    await testid(w, 'steps-20000').trigger('click')
    await testid(w, 'train-toggle').trigger('click')
    expect(runs(w)[0].args.slice(7)).toEqual(['--steps=20000', '--batch_size=8', '--save_freq=5000', '--policy.push_to_hub=false'])
  })

  it('weight check tests the fallback checkpoint when none is selected', async () => {
    const w = await mountScreen(TrainingPipeline, { config: config({ outputDir: 'outputs/x' }), checkpoints: ['/c'] })
    await testid(w, 'verify-weights').trigger('click')
    expect(runs(w)[0].title).toBe('验证模型权重')
    expect(runs(w)[0].args[1]).toContain('ckpt = "/ws/outputs/x/checkpoints/050000/pretrained_model"')
  })

  it('switcher sets dataset and output; the directory boxes change one field each', async () => {
    const one = [{ repo_id: 'local/a', total_episodes: 1 }]
    const w = await mountScreen(TrainingPipeline, { config: config({ datasetRepoId: 'local/a' }), datasets: one })
    expect(testid(w, 'switch-dataset').exists()).toBe(false)
    await w.setProps({ datasets: [...one, { repo_id: 'x/b', total_episodes: 4 }] })
    await testid(w, 'switch-dataset').trigger('click')
    await w.findAll('[data-testid="train-dataset-choice"]')[1].trigger('click')
    await testid(w, 'dirs-toggle').trigger('click')
    await testid(w, 'dir-dataset').setValue('z/c')
    const sent = (w.emitted('update:config') ?? []).map((e) => e[0] as StudioConfig)
    expect(sent.map((c) => [c.datasetRepoId, c.outputDir])).toEqual([
      ['x/b', 'outputs/act_b'],
      ['z/c', config().outputDir],
    ])
    expect(testid(w, 'train-dataset-choice').exists()).toBe(false)
  })
})

describe('a refused output subscription', () => {
  it('leaves the screens working without progress', async () => {
    refuseListen = true
    const w = await mountScreen(TrainingPipeline, { config: config() })
    await testid(w, 'train-toggle').trigger('click')
    await w.setProps({ isRunning: true })
    expect(testid(w, 'train-progress-text').text()).toBe('Initializing model and loading dataset...')
    expect(testid(w, 'train-progress-bar').attributes('data-value')).toBe('2')
    await testid(w, 'train-toggle').trigger('click')
    expect(w.emitted('stop')).toHaveLength(1)
  })
})

describe('InferenceRunner', () => {
  it('uses the selected, first found or fallback checkpoint and labels it', async () => {
    const w = await mountScreen(InferenceRunner, { config: config() })
    expect(testid(w, 'model-title').text()).toBe('第 50,000 步权重 (050000)')
    await w.setProps({ checkpoints: ['/ws/outputs/a/checkpoints/last/pretrained_model', '/b'] })
    expect(testid(w, 'model-title').text()).toBe('最新保存权重 (last)')
    await testid(w, 'switch-checkpoint').trigger('click')
    await testid(w, 'checkpoint-path').setValue('')
    expect((w.emitted('update:config')![0][0] as StudioConfig).selectedCheckpoint).toBe('')
    expect(testid(w, 'checkpoint-path').exists()).toBe(true)
    await w.findAll('[data-testid="checkpoint-choice"]')[1].trigger('click')
    expect((w.emitted('update:config')![1][0] as StudioConfig).selectedCheckpoint).toBe('/b')
    expect(testid(w, 'checkpoint-path').exists()).toBe(false)
  })

  it('runs the rollout, follows EVAL and RESET under its gate, and always offers the emergency stop', async () => {
    const w = await mountScreen(InferenceRunner, { config: config({ datasetRepoId: 'team/pick', selectedCheckpoint: '/ck' }) })
    await testid(w, 'estop').trigger('click')
    expect(w.emitted('stop')).toHaveLength(1)
    await testid(w, 'rollout-start').trigger('click')
    expect(runs(w)[0].args.slice(0, 3)).toEqual(['/ws/lr/examples/corvanthe/evaluate_bi.py', '--policy.path=/ck', '--dataset.repo_id=team/eval_pick'])
    await output('[EVAL] Ep 4/10 | 9s')
    await w.setProps({ isRunning: true })
    expect(testid(w, 'rollout-panel').attributes('data-phase')).toBe('INIT')
    await output('[RESET] Prepare evaluation episode 2/10: 5s then \x1b[32m[EVAL]\x1b[0m Ep 2/10 | 60s')
    expect(testid(w, 'rollout-panel').attributes('data-phase')).toBe('EVAL')
    expect(testid(w, 'rollout-panel').text()).toContain('Autonomous execution • Episode 2 / 10')
    await output('\r[RESET] Prepare evaluation episode 3/10: 7s')
    expect(testid(w, 'rollout-panel').text()).toContain('Intermission • Reset objects for episode 3')
    expect(testid(w, 'rollout-countdown').text()).toBe('7s left')
    await testid(w, 'rollout-next').trigger('click')
    await testid(w, 'rollout-finish').trigger('click')
    expect(keys(w)).toEqual(['\x1b[C', '\x1b'])
    await testid(w, 'estop').trigger('click')
    expect(w.emitted('stop')).toHaveLength(2)
    await w.setProps({ isRunning: false })
    expect(testid(w, 'rollout-start').exists()).toBe(true)
    expect(w.text()).toContain('1Place target objects within workspace2Release leader arms and keep safe distance')
    // The end of the run put the phase back to INIT.
    await w.setProps({ isRunning: true })
    expect(testid(w, 'rollout-panel').attributes('data-phase')).toBe('INIT')
  })
})
