import { afterEach, describe, expect, it, vi } from 'vitest'
import { reactive } from 'vue'
import type { StageNumber } from '../app/shell/types'
import {
  createRunPlumbing,
  hotKeyText,
  initialRunState,
  documentHasOpenDialog,
  isHotKeyTarget,
  shouldStopOnLeave,
  type RunPanel,
  type RunState,
} from './runPlumbing'

function fakePanel(dims = { rows: 30, cols: 120 }) {
  const log: string[] = []
  const panel: RunPanel = {
    resetUserStopped: () => log.push('resetUserStopped'),
    keepOpenAtEnd: () => log.push('keepOpenAtEnd'),
    expandTerminal: () => log.push('expandTerminal'),
    getDimensions: () => (log.push('getDimensions'), dims),
    writeln: (text) => log.push(`writeln:${text}`),
    markUserStopped: () => log.push('markUserStopped'),
    afterStopped: () => log.push('afterStopped'),
  }
  return { panel, log }
}

function setup(
  opts: {
    fail?: Record<string, string>
    panel?: RunPanel | null
    step?: StageNumber
    shell?: string
    confirm?: boolean
    dialogOpen?: () => boolean
  } = {},
) {
  const calls: Array<{ cmd: string; args?: Record<string, unknown> }> = []
  const order: string[] = []
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    calls.push({ cmd, args })
    order.push(`invoke:${cmd}`)
    if (opts.fail?.[cmd] !== undefined) throw opts.fail[cmd]
    return null
  })
  const state = reactive<RunState>(initialRunState())
  const { panel, log } = fakePanel()
  const usedPanel = opts.panel === undefined ? panel : opts.panel
  const refreshes = { workspace: 0, env: 0 }
  const questions: string[][] = []
  const plumbing = createRunPlumbing({
    invoke,
    state,
    panel: () => usedPanel,
    currentStep: () => opts.step ?? 3,
    workspaceDir: () => '/ws',
    defaultShell: () => opts.shell ?? '/bin/bash',
    refreshWorkspace: () => void refreshes.workspace++,
    checkSoftwareEnv: () => void refreshes.env++,
    confirmEnd: async (running, reason) => (questions.push([running, reason.kind === 'start' ? reason.next : reason.kind === 'leave' ? `leave:${reason.stage}` : 'update']), opts.confirm ?? true),
    isDialogOpen: opts.dialogOpen ?? (() => documentHasOpenDialog(document)),
  })
  return { plumbing, state, calls, log, order, refreshes, invoke, questions }
}

afterEach(() => vi.restoreAllMocks())

describe('runCommand', () => {
  it('resets, expands, writes the banner, then spawns with the panel size and workspace default', async () => {
    const s = setup()
    await s.plumbing.runCommand({ title: '校准', script: '/py', args: ['a b', '--x'], cwd: '' }, 2)
    expect(s.log).toEqual(['resetUserStopped', 'expandTerminal', 'getDimensions', 'writeln:\r\n\x1b[1;34m▶ [校准]\x1b[0m\r\n'])
    expect(s.calls).toEqual([{ cmd: 'pty_spawn', args: { command: '/py', args: ['a b', '--x'], cwd: '/ws', rows: 30, cols: 120 } }])
    expect(s.state).toEqual({ isRunning: true, runningStage: 2, activeCommandTitle: '校准' })
  })

  it('keeps the panel as it is when expandTerminal is false, and uses a given cwd', async () => {
    const s = setup()
    await s.plumbing.runCommand({ title: 't', script: 'p', args: [], cwd: '/elsewhere', expandTerminal: false }, 5)
    expect(s.log).not.toContain('expandTerminal')
    expect(s.log).not.toContain('keepOpenAtEnd')
    expect(s.log.some((l) => l.startsWith('writeln:'))).toBe(true)
    expect(s.calls[0].args?.cwd).toBe('/elsewhere')
  })

  it('asks the panel to stay open at the end of a run that wants its last lines kept in view', async () => {
    const s = setup()
    await s.plumbing.runCommand({ title: 'v', script: 'p', args: [], keepTerminalOpen: true }, 4)
    expect(s.log.slice(0, 3)).toEqual(['resetUserStopped', 'keepOpenAtEnd', 'expandTerminal'])
  })

  it('takes the shown stage when no stage is passed, and none for an explicit null', async () => {
    const s = setup({ step: 4 })
    await s.plumbing.runCommand({ title: 't', script: 'p', args: [] })
    expect(s.state.runningStage).toBe(4)
    await s.plumbing.runCommand({ title: 't', script: 'p', args: [] }, null)
    expect(s.state.runningStage).toBeNull()
    expect(s.state.isRunning).toBe(true)
  })

  it('writes the red start failure line and returns to idle when the spawn fails', async () => {
    const s = setup({ fail: { pty_spawn: "Failed to spawn command 'nope': No such file or directory" } })
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    await s.plumbing.runCommand({ title: 'x', script: 'nope', args: [] }, 3)
    expect(s.log.at(-1)).toBe(
      "writeln:\x1b[1;31m✘ 启动进程失败: Failed to spawn command 'nope': No such file or directory\x1b[0m\r\n",
    )
    expect(err).toHaveBeenCalledWith('Failed to spawn command in PTY:', "Failed to spawn command 'nope': No such file or directory")
    expect(s.state.isRunning).toBe(false)
    expect(s.state.runningStage).toBeNull()
  })

  it('still starts the program without a panel, at 24 x 100', async () => {
    const s = setup({ panel: null })
    await s.plumbing.runCommand({ title: 't', script: 'p', args: [] }, 1)
    expect(s.calls[0].args).toMatchObject({ rows: 24, cols: 100 })
  })

  it('asks before a run replaces another stage\'s program, naming both, and hands the run state over on yes', async () => {
    const s = setup()
    await s.plumbing.runCommand({ title: '训练模型 (100000 步)', script: 'p', args: [] }, 4)
    await s.plumbing.runCommand({ title: 'AI 自主运行', script: 'q', args: [] }, 5, () => s.order.push('started'))
    expect(s.questions).toEqual([['训练模型 (100000 步)', 'AI 自主运行']])
    expect(s.order).toEqual(['invoke:pty_spawn', 'started', 'invoke:pty_spawn'])
    expect(s.calls.map((c) => c.cmd)).toEqual(['pty_spawn', 'pty_spawn'])
    expect(s.state).toEqual({ isRunning: true, runningStage: 5, activeCommandTitle: 'AI 自主运行' })
  })

  it('starts nothing, tells the screen nothing and leaves the running program alone when declined', async () => {
    const s = setup({ confirm: false })
    const started: string[] = []
    await s.plumbing.runCommand({ title: 'train', script: 'p', args: [] }, 4, () => started.push('train'))
    s.log.length = 0
    await s.plumbing.runCommand({ title: 'rollout', script: 'q', args: [] }, 5, () => started.push('rollout'))
    expect(started).toEqual(['train'])
    await s.plumbing.openShell()
    expect(s.questions).toEqual([
      ['train', 'rollout'],
      ['train', '系统终端 (/bin/bash)'],
    ])
    expect(s.calls.map((c) => c.cmd)).toEqual(['pty_spawn'])
    expect(s.log).toEqual(['expandTerminal']) // openShell's own expand; no banner, no reset
    expect(s.state).toEqual({ isRunning: true, runningStage: 4, activeCommandTitle: 'train' })
  })

  it.each<[string, StageNumber | null, StageNumber | null]>([
    ['the same stage restarting', 3, 3],
    ['the shell replacing the shell', null, null],
  ])('does not ask for %s', async (_, first, second) => {
    const s = setup({ confirm: false })
    await s.plumbing.runCommand({ title: 'a', script: 'p', args: [] }, first)
    await s.plumbing.runCommand({ title: 'b', script: 'p', args: [] }, second)
    expect(s.questions).toEqual([])
    expect(s.state.activeCommandTitle).toBe('b')
  })

  it('asks when a stage run would end the interactive shell, and the stop never asks', async () => {
    const s = setup({ confirm: false })
    await s.plumbing.openShell()
    await s.plumbing.runCommand({ title: 'calib', script: 'p', args: [] }, 2)
    expect(s.questions).toEqual([['系统终端 (/bin/bash)', 'calib']])
    await s.plumbing.stopFromStage()
    expect(s.questions).toHaveLength(1)
    expect(s.calls.map((c) => c.cmd)).toEqual(['pty_spawn', 'pty_kill'])
  })
})

describe('stopping and ending', () => {
  it('stopFromStage marks the panel, goes idle, kills, writes the stop line, then refreshes', async () => {
    const s = setup({ fail: { pty_kill: 'gone' } })
    await s.plumbing.runCommand({ title: 't', script: 'p', args: [] }, 2)
    s.log.length = 0
    await s.plumbing.stopFromStage()
    expect(s.log).toEqual(['markUserStopped', 'afterStopped'])
    expect(s.order.slice(-1)).toEqual(['invoke:pty_kill'])
    expect(s.state).toEqual({ isRunning: false, runningStage: null, activeCommandTitle: '' })
    expect(s.refreshes).toEqual({ workspace: 1, env: 1 })
  })

  it('onTerminalStopped goes idle and refreshes', async () => {
    const s = setup()
    await s.plumbing.runCommand({ title: 't', script: 'p', args: [] }, 2)
    s.plumbing.onTerminalStopped()
    expect(s.state).toEqual({ isRunning: false, runningStage: null, activeCommandTitle: '' })
    expect(s.refreshes).toEqual({ workspace: 1, env: 1 })
  })

  it('sendKey reports a failed write on the console', async () => {
    const s = setup({ fail: { pty_write: 'No running PTY session' } })
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    await s.plumbing.sendKey('\r')
    expect(s.calls).toEqual([{ cmd: 'pty_write', args: { data: '\r' } }])
    expect(err).toHaveBeenCalledWith('Failed to send key to PTY:', 'No running PTY session')
  })
})

describe('openShell', () => {
  it.each([
    ['powershell.exe', '系统终端 (powershell.exe)', 'powershell.exe'],
    ['', '系统终端 ()', '/bin/bash'],
  ])('runs the default shell %j for no stage', async (shell, title, script) => {
    const s = setup({ shell })
    await s.plumbing.openShell()
    expect(s.calls[0]).toMatchObject({ cmd: 'pty_spawn', args: { command: script, args: [], cwd: '/ws' } })
    expect(s.state).toEqual({ isRunning: true, runningStage: null, activeCommandTitle: title })
  })
})

describe('stop-on-leave rule', () => {
  const running = (stage: StageNumber | null): RunState => ({ isRunning: true, runningStage: stage, activeCommandTitle: 't' })
  it.each<[RunState, StageNumber, boolean]>([
    [running(2), 3, true], // calibration stops when leaving its stage
    [running(5), 1, true],
    [running(4), 1, false], // training survives
    [running(4), 5, false],
    [running(null), 2, false], // interactive shell survives
    [running(3), 3, false], // re-showing the running stage
    [initialRunState(), 2, false],
  ])('%j going to %i -> %s', (state, target, expected) => {
    expect(shouldStopOnLeave(state, target)).toBe(expected)
  })

  it('stopOnLeave asks, naming the program and the stage, then stops and waits before returning', async () => {
    const s = setup()
    await s.plumbing.runCommand({ title: 't', script: 'p', args: [] }, 2)
    expect(await s.plumbing.stopOnLeave(3)).toBe(true)
    expect(s.questions).toEqual([['t', 'leave:3']])
    expect(s.calls.map((c) => c.cmd)).toEqual(['pty_spawn', 'pty_kill'])
    expect(s.state.isRunning).toBe(false)
  })

  it('stopOnLeave declined keeps the program running and says to stay; with nothing to stop it asks nothing', async () => {
    const s = setup({ confirm: false })
    await s.plumbing.runCommand({ title: 'rec', script: 'p', args: [] }, 3)
    expect(await s.plumbing.stopOnLeave(4)).toBe(false)
    expect(s.calls.map((c) => c.cmd)).toEqual(['pty_spawn'])
    expect(s.state).toEqual({ isRunning: true, runningStage: 3, activeCommandTitle: 'rec' })
    expect(await s.plumbing.stopOnLeave(3)).toBe(true)
    expect(s.questions).toHaveLength(1)
  })

  it('confirmEnding asks for the update only while a program runs', async () => {
    const s = setup({ confirm: false })
    expect(await s.plumbing.confirmEnding({ kind: 'update' })).toBe(true)
    await s.plumbing.openShell()
    expect(await s.plumbing.confirmEnding({ kind: 'update' })).toBe(false)
    expect(s.questions).toEqual([['系统终端 (/bin/bash)', 'update']])
  })
})

describe('global hot keys', () => {
  it.each([
    ['ArrowRight', '\x1B[C'],
    ['ArrowLeft', '\x1B[D'],
    ['Enter', '\r'],
    ['Escape', '\x1B'],
    ['r', 'r'],
    ['R', 'r'],
    ['a', null],
    ['ArrowUp', null],
    [' ', null],
  ])('%j -> %j', (key, text) => {
    expect(hotKeyText(key)).toBe(text)
  })

  function keydown(target: Element, key: string) {
    const ev = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
    target.dispatchEvent(ev)
    return ev
  }

  it('forwards hot keys from buttons while running, not from fields, the terminal, or when idle', async () => {
    document.body.innerHTML = `
      <button id="b">go</button><input id="i"><textarea id="ta"></textarea><select id="s"></select>
      <div class="xterm"><textarea id="xt"></textarea><span id="xs"></span></div>`
    const s = setup()
    const handler = (e: Event) => s.plumbing.onGlobalKeydown(e as KeyboardEvent)
    window.addEventListener('keydown', handler)
    try {
      const button = document.getElementById('b')!
      expect(keydown(button, 'Enter').defaultPrevented).toBe(false) // idle: keeps its default
      expect(s.calls).toHaveLength(0)

      await s.plumbing.runCommand({ title: 't', script: 'p', args: [] }, 2)
      s.calls.length = 0
      expect(keydown(button, 'Enter').defaultPrevented).toBe(true)
      expect(keydown(document.body, 'R').defaultPrevented).toBe(true)
      expect(keydown(button, 'x').defaultPrevented).toBe(false)
      for (const id of ['i', 'ta', 's', 'xt', 'xs']) keydown(document.getElementById(id)!, 'Enter')
      await Promise.resolve()
      expect(s.calls).toEqual([
        { cmd: 'pty_write', args: { data: '\r' } },
        { cmd: 'pty_write', args: { data: 'r' } },
      ])
    } finally {
      window.removeEventListener('keydown', handler)
    }
  })

  it('sends nothing while a dialog is open, so Escape stays with the dialog', async () => {
    document.body.innerHTML = `<button id="b">go</button><div role="dialog" data-state="closed"></div>`
    const s = setup()
    await s.plumbing.runCommand({ title: 't', script: 'p', args: [] }, 3)
    s.calls.length = 0
    const button = document.getElementById('b')!
    const dialog = document.querySelector('[role="dialog"]')!
    const onButton = (key: string) => {
      const ev = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })
      s.plumbing.onGlobalKeydown(Object.defineProperty(ev, 'target', { value: button }))
      return ev.defaultPrevented
    }
    expect(onButton('ArrowRight')).toBe(true) // a closed panel does not count
    dialog.setAttribute('data-state', 'open')
    for (const key of ['Escape', 'Enter', 'ArrowRight', 'r']) expect(onButton(key)).toBe(false)
    await Promise.resolve()
    expect(s.calls).toEqual([{ cmd: 'pty_write', args: { data: '\x1B[C' } }])
  })

  it('ignores events with no element target', () => {
    expect(isHotKeyTarget(null)).toBe(false)
    expect(isHotKeyTarget(window)).toBe(false)
  })
})
