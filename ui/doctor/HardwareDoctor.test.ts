// The hardware doctor screen: its stored view step, and what its buttons and
// fields send to the page shell.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defaultStudioConfig, type StudioConfig } from '../app/storage'
import { placeholderHardwareStatus, placeholderSoftwareEnv, placeholderSystemInfo } from '../app/shell/placeholders'
import type { RunCommandRequest } from '../app/shell/types'

let scanned: string[] | Error = []
vi.mock('../app/bridge', () => ({
  invoke: (cmd: string) =>
    cmd === 'cmd_scan_serial_ports' ? (scanned instanceof Error ? Promise.reject(scanned) : Promise.resolve(scanned)) : Promise.reject('no bridge'),
  listen: () => Promise.resolve(() => {}),
}))
import HardwareDoctor from './HardwareDoctor.vue'
import { useStudioLocale } from '../app/locale'

function mountDoctor(over: { leftConnected?: boolean; refusedWorkspaceDir?: string; hasWorkspace?: boolean } = {}) {
  const hardwareStatus = placeholderHardwareStatus()
  hardwareStatus.masterArms.leftConnected = hardwareStatus.masterArms.rightConnected = over.leftConnected ?? false
  return mount(HardwareDoctor, {
    props: {
      systemInfo: placeholderSystemInfo(),
      hardwareStatus,
      softwareEnv: placeholderSoftwareEnv(),
      refusedWorkspaceDir: over.refusedWorkspaceDir,
      hasWorkspace: over.hasWorkspace ?? true,
      config: { ...defaultStudioConfig(), leftMasterPort: '/dev/ttyUSB0', rightMasterPort: '/dev/ttyUSB1' },
      isChecking: false,
      isCheckingEnv: false,
      isRunning: false,
    },
  })
}
const KEY = 'corvanthe_hw_viewstep_v1'

afterEach(() => {
  localStorage.clear()
  scanned = []
})

describe('HardwareDoctor', () => {
  it.each([
    ['2', 'doctor-status'],
    ['1', 'doctor-intro'],
    [' 2', 'doctor-intro'],
    [null, 'doctor-intro'],
  ])('stored view step %j opens %s', async (stored, view) => {
    if (stored !== null) localStorage.setItem(KEY, stored)
    const doctor = mountDoctor()
    expect(doctor.find(`[data-testid="${view}"]`).exists()).toBe(true)
    doctor.unmount()
  })

  it('scans when created, then starts inspecting on request and stores the step', async () => {
    scanned = ['/dev/ttyUSB0', '/dev/ttyUSB1']
    const doctor = mountDoctor()
    await flushPromises()
    expect(doctor.emitted()).toHaveProperty('refresh')
    expect(doctor.emitted('update:config')).toBeUndefined() // the pair is two scanned ports
    await doctor.find('[data-testid="doctor-start"]').trigger('click')
    await flushPromises()
    expect(localStorage.getItem(KEY)).toBe('2')
    expect(Object.keys(doctor.emitted()).filter((e) => /refresh/.test(e))).toEqual(['refresh', 'refresh-env'])
    await doctor.find('[data-testid="doctor-back"]').trigger('click')
    expect(localStorage.getItem(KEY)).toBe('1')
    doctor.unmount()
  })

  it('sends each keystroke of a manual field with a refresh', async () => {
    localStorage.setItem(KEY, '2')
    const doctor = mountDoctor()
    await flushPromises()
    await doctor.find('[data-testid="doctor-manual-toggle"]').trigger('click')
    const before = doctor.emitted('refresh')!.length
    await doctor.find('[data-testid="doctor-field-piIp"]').setValue('127.0.0.5')
    const sent = doctor.emitted('update:config')!.at(-1)![0] as StudioConfig
    expect([sent.piIp, sent.leftMasterPort]).toEqual(['127.0.0.5', '/dev/ttyUSB0'])
    expect(doctor.emitted('refresh')!.length).toBe(before + 1)
    doctor.unmount()
  })

  it('goes on to calibration only with both arms connected', async () => {
    localStorage.setItem(KEY, '2')
    const away = mountDoctor()
    await away.find('[data-testid="doctor-next"]').trigger('click')
    expect(away.emitted('next-stage')).toBeUndefined()
    expect(away.find('[data-testid="doctor-message"]').text()).toContain('Leader arms not ready')
    away.unmount()
    const ready = mountDoctor({ leftConnected: true })
    await ready.find('[data-testid="doctor-next"]').trigger('click')
    expect(ready.emitted('next-stage')).toHaveLength(1)
    ready.unmount()
  })

  it('says why there is no workspace and where a clone goes, in either language, only while the start folder is refused', async () => {
    localStorage.setItem(KEY, '2')
    const notice = (d: ReturnType<typeof mountDoctor>) => d.find('[data-testid="doctor-workspace-refused"]')
    const found = mountDoctor()
    expect(notice(found).exists()).toBe(false)
    found.unmount()
    for (const [language, words] of [
      ['zh', ['未找到工作区', '启动目录 /tmp/$&shared ', '其他用户', '「一键拉取代码仓库」会把代码拉取到 ~/work/corvanthe（不存在时自动创建）']],
      ['en', ['No workspace found', 'the start folder /tmp/$&shared ', 'other users', '"Clone Repository" puts the code in ~/work/corvanthe (created if missing)']],
    ] as const) {
      useStudioLocale().setLocale(language)
      const doctor = mountDoctor({ refusedWorkspaceDir: '/tmp/$&shared', hasWorkspace: false })
      for (const w of words) expect(notice(doctor).text()).toContain(w)
      doctor.unmount()
    }
  })

  it.each([
    [true, 'git clone https://'],
    [false, 'mkdir -p "$HOME/work/corvanthe" && cd "$HOME/work/corvanthe" && git clone https://'],
  ])('with a workspace (%s) the clone runs %s…', async (hasWorkspace, line) => {
    localStorage.setItem(KEY, '2')
    const doctor = mountDoctor({ hasWorkspace })
    await doctor.find('[data-testid="doctor-git-clone"]').trigger('click')
    const [request] = doctor.emitted('run-command')!.at(-1)! as [RunCommandRequest]
    expect(request.args[0]).toBe('-c')
    expect(request.args[1].startsWith(line)).toBe(true)
    doctor.unmount()
  })
})
