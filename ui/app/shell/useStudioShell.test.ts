import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick, ref } from 'vue'
import { CONFIG_STORAGE_KEY, PROGRESS_STORAGE_KEY, defaultStudioConfig, useStageProgressStorage, useStudioConfigStorage, type StudioConfig } from '../storage'
import type { RunPanel } from '../../terminal/runPlumbing'
import { createStudioShell } from './useStudioShell'
import type { SoftwareEnvStatus, WorkspaceInfo } from './types'
import { placeholderSoftwareEnv } from './placeholders'

type Handler = (args?: Record<string, unknown>) => unknown

function workspace(over: Partial<WorkspaceInfo> = {}): WorkspaceInfo {
  return {
    workspace_dir: '/ws',
    lerobot_dir: '/ws/lerobot_corvanthe',
    python_path: '/ws/.venv/bin/python',
    detected_ports: [],
    checkpoints: [],
    calibration_exists: false,
    datasets: [],
    ...over,
  }
}

function env(pythonPath = '', installed = false): SoftwareEnvStatus {
  const e = placeholderSoftwareEnv()
  e.python.python_installed = installed
  e.python.python_path = pythonPath
  return e
}

const hardware = {
  pi_ip: '127.0.0.9',
  pi_reachable: true,
  zmq_port_5555_open: true,
  zmq_port_5556_open: true,
  master_arms: { left_port: 'a', right_port: 'b', left_connected: true, right_connected: true },
  cameras: [],
  permission_ok: true,
  permission_hint: null,
}

function makeShell(handlers: Record<string, Handler>, opts: { config?: Partial<StudioConfig>; step?: number; panel?: RunPanel } = {}) {
  const calls: Array<{ cmd: string; args?: Record<string, unknown> }> = []
  const invoke = async (cmd: string, args?: Record<string, unknown>) => {
    calls.push({ cmd, args })
    const h = handlers[cmd]
    if (!h) throw `${cmd} is not implemented yet`
    return h(args)
  }
  const config = ref<StudioConfig>({ ...defaultStudioConfig(), ...opts.config })
  const currentStep = ref(opts.step ?? 1)
  const completedStages = ref<number[]>([])
  const shell = createStudioShell({ invoke, config, currentStep, completedStages, terminal: () => opts.panel })
  return { shell, calls, config, currentStep, completedStages }
}

beforeEach(() => {
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
  localStorage.clear()
})

describe('start-up', () => {
  it('on Windows: COM3/COM4 first, then the first two detected ports, paths, checkpoint and marks', async () => {
    const seen: string[] = []
    const s = makeShell({
      cmd_get_system_info: () => ({ os: 'windows', os_name: 'Windows', arch: 'x86_64', in_dialout_group: false, default_shell: 'powershell.exe' }),
      cmd_detect_workspace_env: () => {
        seen.push(`${s.config.value.leftMasterPort},${s.config.value.rightMasterPort}`)
        return workspace({
          workspace_dir: 'C:\\ws',
          detected_ports: ['COM5', 'COM6', 'COM7'],
          checkpoints: ['A', 'B'],
          calibration_exists: true,
          datasets: [{ repo_id: 'local/x', total_episodes: 2 }],
        })
      },
      cmd_get_hardware_status: (a) => ({ ...hardware, pi_ip: a?.piIp }),
      cmd_check_software_env: () => env('C:\\ws\\.venv\\Scripts\\python.exe', true),
      cmd_get_app_version: () => ({ version: '0.2.1', name: 'Corvanthe Studio', os: 'windows', arch: 'x86_64' }),
      cmd_check_app_update: () => ({ has_update: false, error: 'offline' }),
    }, { config: { selectedCheckpoint: 'C' } })
    await s.shell.startUp()
    await vi.waitFor(() => expect(s.shell.appVersion.value).toBe('0.2.1'))
    expect(seen).toEqual(['COM3,COM4'])
    expect(s.config.value).toMatchObject({
      leftMasterPort: 'COM5',
      rightMasterPort: 'COM6',
      workspaceDir: 'C:\\ws',
      lerobotDir: '/ws/lerobot_corvanthe',
      pythonPath: 'C:\\ws\\.venv\\Scripts\\python.exe', // from the environment check
      selectedCheckpoint: 'A',
    })
    expect(s.completedStages.value).toEqual([2, 3, 4])
    expect(s.shell.systemInfo.value.defaultShell).toBe('powershell.exe')
    expect(s.shell.hardwareStatus.value.masterArms.leftConnected).toBe(true)
    expect(s.shell.dialogs.update).toBe(false) // has_update false with an error changes nothing
    expect(s.calls.map((c) => c.cmd)).toEqual([
      'cmd_get_system_info',
      'cmd_detect_workspace_env',
      'cmd_get_hardware_status',
      'cmd_check_software_env',
      'cmd_get_app_version',
      'cmd_check_app_update',
    ])
    expect(s.calls[3].args).toEqual({ workspaceDir: 'C:\\ws', lerobotDir: '/ws/lerobot_corvanthe', configuredPython: '/ws/.venv/bin/python' })
  })

  it('one detected port replaces only the left; stored COM ports stay on Windows; no checkpoints keeps a selection', async () => {
    const s = makeShell({
      cmd_get_system_info: () => ({ os: 'windows', os_name: 'W', arch: 'x', in_dialout_group: false, default_shell: 'p' }),
      cmd_detect_workspace_env: () => workspace({ detected_ports: ['COM3'] }),
    }, { config: { leftMasterPort: 'COM7', rightMasterPort: 'COM8', selectedCheckpoint: '/keep' } })
    await s.shell.loadSystemAndWorkspace()
    expect(s.config.value).toMatchObject({ leftMasterPort: 'COM3', rightMasterPort: 'COM8', selectedCheckpoint: '/keep' })
  })

  it('an empty selection with no checkpoints becomes the fallback path from the reply workspace', async () => {
    const s = makeShell({
      cmd_get_system_info: () => ({ os: 'linux', os_name: 'L', arch: 'x', in_dialout_group: true, default_shell: '/bin/sh' }),
      cmd_detect_workspace_env: () => workspace({ workspace_dir: '/w2' }),
    }, { config: { selectedCheckpoint: '', outputDir: 'outputs/act_q' } })
    await s.shell.loadSystemAndWorkspace()
    expect(s.config.value.selectedCheckpoint).toBe('/w2/outputs/act_q/checkpoints/050000/pretrained_model')
    expect(s.config.value.leftMasterPort).toBe('/dev/ttyACM0')
  })

  it('no workspace (a refused start folder): the stored paths stay and the reason shows until a workspace turns up, whose paths are then taken and checked', async () => {
    const handlers: Record<string, Handler> = {
      cmd_get_system_info: () => ({ os: 'linux', os_name: 'L', arch: 'x', in_dialout_group: true, default_shell: '/bin/sh' }),
      cmd_detect_workspace_env: () => workspace({ workspace_dir: '', lerobot_dir: '', python_path: 'python', refused_workspace_dir: '/tmp' }),
      cmd_check_software_env: () => env(),
    }
    const mine = { workspaceDir: '/home/me/ws', lerobotDir: '/home/me/ws/lerobot_corvanthe', pythonPath: '/home/me/ws/.venv/bin/python' }
    const s = makeShell(handlers, { config: { ...mine, selectedCheckpoint: '', outputDir: 'outputs/act_q' } })
    await s.shell.loadSystemAndWorkspace()
    expect(s.config.value).toMatchObject({ ...mine, selectedCheckpoint: '/home/me/ws/outputs/act_q/checkpoints/050000/pretrained_model' })
    expect([s.shell.refusedWorkspaceDir.value, s.shell.hasWorkspace.value]).toEqual(['/tmp', false])
    await s.shell.refreshWorkspace() // still none: nothing taken, nothing checked
    expect(s.config.value).toMatchObject(mine)
    expect(s.calls.filter((c) => c.cmd === 'cmd_check_software_env')).toEqual([])

    // A clone has made the workspace: its paths replace the held ones, and the
    // environment is checked there.
    handlers.cmd_detect_workspace_env = () => workspace()
    await s.shell.refreshWorkspace()
    expect([s.shell.refusedWorkspaceDir.value, s.shell.hasWorkspace.value]).toEqual(['', true])
    expect(s.config.value).toMatchObject({ workspaceDir: '/ws', lerobotDir: '/ws/lerobot_corvanthe', pythonPath: '/ws/.venv/bin/python' })
    expect(s.calls.filter((c) => c.cmd === 'cmd_check_software_env').map((c) => c.args)).toEqual([
      { workspaceDir: '/ws', lerobotDir: '/ws/lerobot_corvanthe', configuredPython: '/ws/.venv/bin/python' },
    ])
  })

  it('a failing system call skips detection; checks still run with the stored settings', async () => {
    const s = makeShell({
      cmd_get_hardware_status: () => {
        throw 'probe failed'
      },
    }, { config: { piIp: '127.1.1.1' } })
    const before = { ...s.config.value }
    await s.shell.startUp()
    expect(s.calls.map((c) => c.cmd).slice(0, 3)).toEqual(['cmd_get_system_info', 'cmd_get_hardware_status', 'cmd_check_software_env'])
    expect(s.calls[1].args).toEqual({ piIp: '127.1.1.1', leftPort: before.leftMasterPort, rightPort: before.rightMasterPort })
    expect(s.config.value).toEqual(before)
    expect(console.warn).toHaveBeenCalledWith('Failed to check hardware status:', 'probe failed')
    expect(console.warn).toHaveBeenCalledWith('Failed to check software env:', 'cmd_check_software_env is not implemented yet')
    expect(s.shell.appVersion.value).toBe('0.1.0')
    expect(s.shell.isChecking.value).toBe(false)
    expect(s.shell.isCheckingEnv.value).toBe(false)
  })

  it('an update found at start opens the update dialog with the result', async () => {
    const result = { has_update: true, latest_version: '0.3.0' }
    const s = makeShell({ cmd_get_app_version: () => ({ version: '' }), cmd_check_app_update: () => result })
    await s.shell.checkUpdateSilently()
    expect(s.shell.appVersion.value).toBe('0.1.0')
    expect(s.shell.dialogs.update).toBe(true)
    expect(s.shell.updateInfo.value).toEqual(result)
  })
})

describe('storage at start-up', () => {
  it('writes nothing when start-up changes nothing, and the settings once changed', async () => {
    // An unknown field shows whether the record was written again.
    localStorage.setItem(CONFIG_STORAGE_KEY, JSON.stringify({ ...defaultStudioConfig(), leftMasterPort: 'COM3', rightMasterPort: 'COM4', marker: 1 }))
    const config = useStudioConfigStorage()
    const { currentStep, completedStages } = useStageProgressStorage()
    const handlers: Record<string, Handler> = {
      cmd_get_system_info: () => ({ os: 'windows', os_name: 'W', arch: 'x', in_dialout_group: false, default_shell: 'p' }),
      cmd_detect_workspace_env: () => workspace({ workspace_dir: config.value.workspaceDir, lerobot_dir: config.value.lerobotDir, python_path: config.value.pythonPath }),
    }
    const invoke = async (cmd: string) => {
      if (!handlers[cmd]) throw 'x'
      return handlers[cmd]()
    }
    const shell = createStudioShell({ invoke, config, currentStep, completedStages, terminal: () => null })
    await shell.loadSystemAndWorkspace()
    await nextTick()
    expect(JSON.parse(localStorage.getItem(CONFIG_STORAGE_KEY)!).marker).toBe(1)
    expect(localStorage.getItem(PROGRESS_STORAGE_KEY)).toBeNull()
    handlers.cmd_detect_workspace_env = () => workspace({ detected_ports: ['COM9', 'COM10'] })
    await shell.loadSystemAndWorkspace()
    await nextTick()
    const stored = JSON.parse(localStorage.getItem(CONFIG_STORAGE_KEY)!)
    expect(stored).toMatchObject({ leftMasterPort: 'COM9', rightMasterPort: 'COM10' })
    expect(stored.marker).toBeUndefined()
  })
})

describe('refreshes and navigation', () => {
  it('refreshWorkspace takes findings and marks but never touches settings once a workspace is held; failures are silent', async () => {
    let fail = false
    let reply = workspace()
    const s = makeShell({
      cmd_get_system_info: () => ({ os: 'linux', os_name: 'L', arch: 'x', in_dialout_group: true, default_shell: '/bin/sh' }),
      cmd_detect_workspace_env: () => {
        if (fail) throw 'x'
        return reply
      },
    })
    await s.shell.loadSystemAndWorkspace()
    const before = { ...s.config.value }
    reply = workspace({ workspace_dir: '/other', detected_ports: ['P1', 'P2'], checkpoints: ['K'] })
    await s.shell.refreshWorkspace()
    expect(s.config.value).toEqual(before)
    expect(s.shell.checkpoints.value).toEqual(['K'])
    expect(s.completedStages.value).toEqual([4])
    fail = true
    await s.shell.refreshWorkspace()
    expect(s.shell.checkpoints.value).toEqual(['K'])
    expect(console.warn).not.toHaveBeenCalled()
  })

  it.each([true, false])('git fetch (succeeding: %s) always ends with an environment check and keeps the flag until then', async (ok) => {
    const flags: boolean[] = []
    const s = makeShell({
      cmd_git_fetch_origin: () => {
        if (!ok) throw '执行 git fetch 失败: x'
        return null
      },
      cmd_check_software_env: () => {
        flags.push(s.shell.isCheckingEnv.value)
        return env()
      },
    }, { config: { lerobotDir: '' } })
    await s.shell.gitFetch()
    expect(s.calls.map((c) => c.cmd)).toEqual(['cmd_git_fetch_origin', 'cmd_check_software_env'])
    expect(s.calls[0].args).toEqual({ lerobotDir: null })
    expect(flags).toEqual([true])
    expect(s.shell.isCheckingEnv.value).toBe(false)
    if (!ok) expect(console.error).toHaveBeenCalledWith('Git fetch failed:', '执行 git fetch 失败: x')
  })

  it('gotoStage stops a calibration, once agreed, before changing stage, keeps training, and refreshes the workspace', async () => {
    const s = makeShell({ pty_spawn: () => null, pty_kill: () => null, cmd_detect_workspace_env: () => workspace() }, { step: 2 })
    await s.shell.runCommand({ title: 'calib', script: 'p', args: [] }, 2)
    const going = s.shell.gotoStage(3)
    await vi.waitFor(() => expect(s.shell.replaceConfirmation.question.open).toBe(true))
    s.shell.replaceConfirmation.answer(true)
    await going
    expect(s.calls.map((c) => c.cmd).slice(0, 3)).toEqual(['pty_spawn', 'pty_kill', 'cmd_detect_workspace_env'])
    expect(s.currentStep.value).toBe(3)
    expect(s.shell.run.isRunning).toBe(false)

    s.calls.length = 0
    await s.shell.runCommand({ title: 'train', script: 'p', args: [] }, 4)
    await s.shell.gotoStage(1)
    await s.shell.gotoStage(4)
    expect(s.calls.map((c) => c.cmd)).not.toContain('pty_kill')
    expect(s.shell.run).toMatchObject({ isRunning: true, runningStage: 4, activeCommandTitle: 'train' })
    expect(s.shell.stageIsRunning(4)).toBe(true)
    expect(s.shell.stageIsRunning(1)).toBe(false)
  })

  it('nextStage records the stage (never 1) and moves on; from 5 it stays', async () => {
    const s = makeShell({ cmd_detect_workspace_env: () => workspace() })
    await s.shell.nextStage(1)
    expect([s.currentStep.value, s.completedStages.value]).toEqual([2, []])
    await s.shell.nextStage(2)
    await s.shell.nextStage(3)
    expect([s.currentStep.value, s.completedStages.value]).toEqual([4, [2, 3]])
    s.currentStep.value = 5
    await s.shell.nextStage(5)
    expect([s.currentStep.value, s.completedStages.value]).toEqual([5, [2, 3, 5]])
    expect(s.shell.isStageDone(5)).toBe(true)
  })

  it('a slow reply for an address since changed never shows; each ending check clears the flag', async () => {
    const pending: Array<{ piIp: unknown; reply: (v: unknown) => void }> = []
    const s = makeShell({
      cmd_get_hardware_status: (args) => new Promise((reply) => pending.push({ piIp: args?.piIp, reply })),
    })
    s.config.value = { ...s.config.value, piIp: '192.168.10.2' }
    const old = s.shell.checkHardware()
    s.config.value = { ...s.config.value, piIp: '192.168.10.25' }
    const newest = s.shell.checkHardware()
    await Promise.resolve()
    expect(pending.map((p) => p.piIp)).toEqual(['192.168.10.2', '192.168.10.25'])
    pending[1].reply({ ...hardware, pi_ip: '192.168.10.25', pi_reachable: false })
    await newest
    expect(s.shell.isChecking.value).toBe(false)
    pending[0].reply({ ...hardware, pi_ip: '192.168.10.2', pi_reachable: true })
    await old
    expect(s.shell.hardwareStatus.value.piIp).toBe('192.168.10.25')
    expect(s.shell.hardwareStatus.value.piReachable).toBe(false)
  })

  it('an older environment reply arriving last changes neither the record nor the interpreter', async () => {
    const pending: Array<(v: unknown) => void> = []
    const s = makeShell({ cmd_check_software_env: () => new Promise((reply) => pending.push(reply)) })
    const old = s.shell.checkSoftwareEnv()
    const newest = s.shell.checkSoftwareEnv()
    await Promise.resolve()
    pending[1](env('/ws/.venv/bin/python', true))
    await newest
    pending[0](env('/old/python', true))
    await old
    expect(s.shell.softwareEnv.value.python.python_path).toBe('/ws/.venv/bin/python')
    expect(s.config.value.pythonPath).toBe('/ws/.venv/bin/python')
  })

  it('a malformed environment reply keeps the old record', async () => {
    const s = makeShell({ cmd_check_software_env: () => ({ git: null }) })
    const before = s.shell.softwareEnv.value
    await s.shell.checkSoftwareEnv()
    expect(s.shell.softwareEnv.value).toBe(before)
    expect(console.warn).toHaveBeenCalled()
  })
})

it('progress storage: stage 1 dropped from stored list', () => {
  localStorage.setItem(PROGRESS_STORAGE_KEY, JSON.stringify({ currentStep: 7, completedStages: [1, 2] }))
  const { currentStep, completedStages } = useStageProgressStorage()
  expect([currentStep.value, completedStages.value]).toEqual([1, [2]])
})
