// The page shell mounted whole with a stand-in native core: cached stage
// screens, per-stage run flags, the dialogs' events, and the key handler's life.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'

const core = vi.hoisted(() => ({
  calls: [] as Array<{ cmd: string; args?: Record<string, unknown> }>,
  replies: {} as Record<string, (args?: Record<string, unknown>) => unknown>,
}))

vi.mock('./app/bridge', () => ({
  acknowledgeOutput: () => {},
  invoke: async (cmd: string, args?: Record<string, unknown>) => {
    core.calls.push({ cmd, args })
    const reply = core.replies[cmd]
    if (!reply) throw `${cmd} is not implemented yet`
    return reply(args)
  },
  listen: async () => () => {},
  unlisten: () => {},
}))

import App from './App.vue'
import { useStudioLocale } from './app/locale'
import { defaultStudioConfig } from './app/storage'
import ChangelogModal from './dialogs/ChangelogModal.vue'
import FeedbackModal from './dialogs/FeedbackModal.vue'
import SettingsModal from './dialogs/SettingsModal.vue'
import UpdateModal from './dialogs/UpdateModal.vue'
import HardwareDoctor from './doctor/HardwareDoctor.vue'
import ReplaceRunDialog from './terminal/ReplaceRunDialog.vue'
import TerminalPane from './terminal/TerminalPane.vue'
import CalibrationWizard from './workflows/CalibrationWizard.vue'
import TeleopRecord from './workflows/TeleopRecord.vue'
import TrainingPipeline from './workflows/TrainingPipeline.vue'

let wrapper: VueWrapper | null = null

async function mountApp() {
  wrapper = mount(App, { attachTo: document.body })
  await flushPromises()
  await nextTick()
  await flushPromises()
  return wrapper
}

const cmds = () => core.calls.map((c) => c.cmd)
const visible = (w: VueWrapper) => (w.element as HTMLElement).style.display !== 'none'

beforeEach(() => {
  localStorage.clear()
  useStudioLocale().setLocale('zh')
  core.calls.length = 0
  core.replies = { pty_spawn: () => null, pty_kill: () => null, pty_resize: () => null }
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('App', () => {
  it('creates each stage screen when first shown and keeps it while another is shown', async () => {
    const app = await mountApp()
    expect(app.findComponent(CalibrationWizard).exists()).toBe(false)
    await app.get('[data-testid="nav-2"]').trigger('click')
    await flushPromises()
    const calibration = app.findComponent(CalibrationWizard)
    expect(calibration.exists()).toBe(true)
    await app.get('[data-testid="nav-1"]').trigger('click')
    await flushPromises()
    expect(app.findComponent(CalibrationWizard).vm.$.uid).toBe(calibration.vm.$.uid)
    expect(visible(app.findComponent(CalibrationWizard))).toBe(false)
    expect(visible(app.findComponent(HardwareDoctor))).toBe(true)
    // Every navigation click refreshes the workspace findings, the current stage's too.
    await app.get('[data-testid="nav-1"]').trigger('click')
    await flushPromises()
    expect(cmds().filter((c) => c === 'cmd_detect_workspace_env').length).toBeGreaterThanOrEqual(3)
  })

  it('starts on the stored stage and creates only that screen', async () => {
    localStorage.setItem('corvanthe_studio_progress_v2', JSON.stringify({ currentStep: 3, completedStages: [1, 5] }))
    const app = await mountApp()
    expect(app.findComponent(TeleopRecord).exists()).toBe(true)
    expect(app.findComponent(HardwareDoctor).exists()).toBe(false)
    expect(app.get('[data-testid="nav-3"]').attributes('data-state')).toBe('current')
    expect(app.get('[data-testid="nav-5"]').attributes('data-state')).toBe('done')
  })

  it('gives the running flag only to the stage that started the run', async () => {
    const app = await mountApp()
    await app.get('[data-testid="nav-4"]').trigger('click')
    await flushPromises()
    app.findComponent(TrainingPipeline).vm.$emit('run-command', { title: '训练', script: 'py', args: [] })
    await flushPromises()
    expect(app.findComponent(TrainingPipeline).props('isRunning')).toBe(true)
    await app.get('[data-testid="nav-1"]').trigger('click')
    await flushPromises()
    expect(app.findComponent(HardwareDoctor).props('isRunning')).toBe(false)
    expect(app.findComponent(TrainingPipeline).props('isRunning')).toBe(true)
    expect(app.findComponent(TerminalPane).props()).toEqual({ isRunning: true, activeCommandTitle: '训练' })
    expect(cmds()).not.toContain('pty_kill')
  })

  it('routes each screen\'s events to the shell with its own stage', async () => {
    const app = await mountApp()
    await app.get('[data-testid="nav-2"]').trigger('click')
    await flushPromises()
    const calib = app.findComponent(CalibrationWizard)
    calib.vm.$emit('run-command', { title: '校准', script: 'py', args: [] })
    await flushPromises()
    expect(calib.props('isRunning')).toBe(true)
    core.calls.length = 0
    // Leaving stage 2 while it calibrates asks first, naming the run and the stage:
    // declined, the stage stays and the run goes on; agreed, the run is stopped first.
    const question = app.findComponent(ReplaceRunDialog)
    calib.vm.$emit('prev-stage')
    await flushPromises()
    expect(question.props()).toEqual({ isOpen: true, running: '校准', reason: { kind: 'leave', stage: 1 } })
    question.vm.$emit('answer', false)
    await flushPromises()
    expect(cmds()).not.toContain('pty_kill')
    expect(calib.props('isRunning')).toBe(true)
    expect(app.get('[data-testid="nav-2"]').attributes('data-state')).toBe('current')
    await app.get('[data-testid="nav-1"]').trigger('click')
    await flushPromises()
    core.calls.length = 0
    question.vm.$emit('answer', true)
    await flushPromises()
    expect(cmds().filter((c) => c !== 'pty_resize')[0]).toBe('pty_kill')
    expect(app.get('[data-testid="nav-1"]').attributes('data-state')).toBe('current')
    app.findComponent(HardwareDoctor).vm.$emit('update:config', { ...defaultStudioConfig(), piIp: '10.0.0.8' })
    app.findComponent(HardwareDoctor).vm.$emit('next-stage')
    await flushPromises()
    expect(app.findComponent(CalibrationWizard).props('config').piIp).toBe('10.0.0.8')
    expect(app.get('[data-testid="nav-2"]').attributes('data-state')).toBe('current')
  })

  it('settings: save replaces the record and rechecks only the hardware; a found update swaps dialogs', async () => {
    const app = await mountApp()
    await app.get('[data-testid="open-settings"]').trigger('click')
    const settings = app.findComponent(SettingsModal)
    expect(settings.props('isOpen')).toBe(true)
    core.calls.length = 0
    settings.vm.$emit('save', { ...defaultStudioConfig(), piIp: '10.0.0.7' })
    await flushPromises()
    expect(app.findComponent(SettingsModal).props('config').piIp).toBe('10.0.0.7')
    expect(core.calls).toEqual([
      { cmd: 'cmd_get_hardware_status', args: { piIp: '10.0.0.7', leftPort: expect.any(String), rightPort: expect.any(String) } },
    ])
    expect(JSON.parse(localStorage.getItem('corvanthe_studio_config_v2')!).piIp).toBe('10.0.0.7')

    settings.vm.$emit('open-changelog')
    await nextTick()
    expect(app.findComponent(ChangelogModal).props()).toEqual({ isOpen: true, currentVersion: '0.1.0' })
    expect(app.findComponent(SettingsModal).props('isOpen')).toBe(true)

    const result = { has_update: true, latest_version: '0.3.0' }
    settings.vm.$emit('open-update', result)
    await nextTick()
    expect(app.findComponent(SettingsModal).props('isOpen')).toBe(false)
    expect(app.findComponent(UpdateModal).props()).toEqual({ isOpen: true, updateInfo: result, confirmRestart: expect.any(Function) })
  })

  it('feedback gets the shell findings, an empty context and the terminal text', async () => {
    const app = await mountApp()
    await app.get('[data-testid="open-feedback"]').trigger('click')
    const feedback = app.findComponent(FeedbackModal)
    expect(feedback.props('isOpen')).toBe(true)
    expect(feedback.props('initialContext')).toBe('')
    expect(feedback.props('appVersion')).toBe('0.1.0')
    expect(feedback.props('hardwareState').piIp).toBe('192.168.10.2')
    expect(feedback.props('systemInfo').defaultShell).toBe('/bin/bash')
    expect(feedback.props('terminalLogs')).toBe(app.findComponent(TerminalPane).vm.getTerminalLogs())
  })

  it('the hardware doctor refresh starts both checks; the key handler lives with the shell', async () => {
    const add = vi.spyOn(window, 'addEventListener')
    const remove = vi.spyOn(window, 'removeEventListener')
    const app = await mountApp()
    core.calls.length = 0
    app.findComponent(HardwareDoctor).vm.$emit('refresh')
    await flushPromises()
    expect(cmds().sort()).toEqual(['cmd_check_software_env', 'cmd_get_hardware_status'])
    const handler = add.mock.calls.find(([type]) => type === 'keydown')?.[1]
    expect(handler).toBeTypeOf('function')
    app.unmount()
    wrapper = null
    expect(remove).toHaveBeenCalledWith('keydown', handler)
  })
})
