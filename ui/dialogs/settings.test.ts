// The settings dialog with a stand-in native core: the working copy, Save and
// Cancel, the language switch, the version badge and the update check's line.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'

const core = vi.hoisted(() => ({
  calls: [] as string[],
  replies: {} as Record<string, () => unknown>,
}))

vi.mock('../app/bridge', () => ({
  invoke: async (cmd: string) => {
    core.calls.push(cmd)
    const reply = core.replies[cmd]
    if (!reply) throw `${cmd} is not implemented yet`
    return reply()
  },
  listen: async () => () => {},
  unlisten: () => {},
}))

import { useStudioLocale } from '../app/locale'
import { defaultStudioConfig, type StudioConfig } from '../app/storage'
import type { UpdateCheckResult } from '../app/shell/types'
import { statusFromFailure, statusFromResult } from './settingsCheck'
import PiIpGuideModal from '../doctor/PiIpGuideModal.vue'
import SettingsModal from './SettingsModal.vue'

const { t, setLocale, locale } = useStudioLocale()

const result = (over: Partial<UpdateCheckResult> = {}): UpdateCheckResult => ({
  has_update: false,
  current_version: '0.2.1',
  latest_version: '0.2.1',
  notes: '',
  pub_date: '',
  download_url: null,
  platform_key: 'windows-x86_64',
  error: null,
  ...over,
})

let wrapper: VueWrapper | null = null
const stored: StudioConfig = { ...defaultStudioConfig(), piIp: '10.1.1.2', robotModel: 'other', armProfile: 'other' }

async function mountSettings(isOpen = true) {
  wrapper = mount(SettingsModal, { props: { config: stored, isOpen }, attachTo: document.body })
  await flushPromises()
  return wrapper
}
const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`)
async function type(id: string, text: string) {
  const input = byTestId(id) as HTMLInputElement
  input.value = text
  input.dispatchEvent(new Event('input'))
  await flushPromises()
}
async function click(id: string) {
  byTestId(id)!.click()
  await flushPromises()
}
async function reopen(w: VueWrapper) {
  await w.setProps({ isOpen: false })
  await w.setProps({ isOpen: true })
  await flushPromises()
}

beforeEach(() => {
  localStorage.clear()
  setLocale('zh')
  core.calls.length = 0
  core.replies = {}
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
})

describe('status line of an update check', () => {
  it.each([
    ['a reported error wins', result({ error: '检查更新失败: boom', has_update: true }), 'error', '检查更新失败: boom'],
    ['a newer version', result({ has_update: true, latest_version: '0.3.0-rc1' }), 'has-update', '发现新版本 v0.3.0-rc1'],
    ['the same version', result(), 'up-to-date', '当前已是最新版本 (v0.2.1)'],
    ['an empty error is no error', result({ error: '' }), 'up-to-date', '当前已是最新版本 (v0.2.1)'],
  ])('%s', (_name, reply, status, text) => {
    expect(statusFromResult(reply, t)).toEqual({ status, text })
  })

  it.each([
    ['a refusal with text', 'Command cmd_check_app_update not found', 'Command cmd_check_app_update not found'],
    ['an Error', new Error('socket closed'), 'socket closed'],
    ['an empty refusal', '', '异常'],
    ['no text at all', undefined, '异常'],
  ])('a failed call: %s', (_name, failure, text) => {
    expect(statusFromFailure(failure, t)).toEqual({ status: 'error', text })
  })
})

describe('SettingsModal', () => {
  it('Save hands over the edited copy with the fixed robot model and arm profile, then closes', async () => {
    const w = await mountSettings()
    expect((byTestId('settings-field-piIp') as HTMLInputElement).value).toBe('10.1.1.2')
    await type('settings-field-piIp', '10.9.9.9')
    await type('settings-field-leftMasterPort', '')
    await click('settings-save')
    const saved = w.emitted('save')![0][0] as StudioConfig
    expect(saved).toEqual({ ...stored, piIp: '10.9.9.9', leftMasterPort: '', robotModel: 'corvanthe2pro', armProfile: 'cv-leader-6dof' })
    expect(Object.keys(w.emitted())).toEqual(expect.arrayContaining(['save', 'close']))
    expect(w.emitted('close')).toHaveLength(1)
  })

  it('Cancel hands nothing over and the next opening starts from the stored record; the language stays switched', async () => {
    const w = await mountSettings()
    await type('settings-field-piIp', '10.9.9.9')
    await click('settings-lang-en')
    expect(locale.value).toBe('en')
    expect(localStorage.getItem('corvanthe_studio_lang_v1')).toBe('en')
    expect(byTestId('settings-open-shell')!.textContent).toContain('Open Interactive Shell')
    await click('settings-cancel')
    expect(w.emitted('save')).toBeUndefined()
    expect(w.emitted('close')).toHaveLength(1)
    await reopen(w)
    expect((byTestId('settings-field-piIp') as HTMLInputElement).value).toBe('10.1.1.2')
    expect(locale.value).toBe('en')
  })

  it('the shell button opens the shell and closes without saving', async () => {
    const w = await mountSettings()
    await type('settings-field-piIp', '10.9.9.9')
    await click('settings-open-shell')
    expect(Object.keys(w.emitted()).filter((e) => ['open-shell', 'close', 'save'].includes(e))).toEqual(['open-shell', 'close'])
  })

  it('the guide link opens the network guide above the dialog, without a system hint, and its close leaves the settings open', async () => {
    const w = await mountSettings()
    const guide = w.findComponent(PiIpGuideModal)
    expect(guide.props()).toEqual({ isOpen: false, os: undefined })
    await click('settings-pi-guide')
    expect(guide.props('isOpen')).toBe(true)
    const panels = [...document.querySelectorAll('[role="dialog"]')].map((p) => p.getAttribute('data-testid'))
    expect(panels.indexOf('pi-ip-guide')).toBeGreaterThan(panels.indexOf('settings-dialog'))
    guide.vm.$emit('close')
    await flushPromises()
    expect(guide.props('isOpen')).toBe(false)
    expect(w.emitted('close')).toBeUndefined()
  })

  it('the version badge shows 0.1.0 until the version command answers, and keeps the last answer', async () => {
    const w = await mountSettings()
    expect(byTestId('settings-version')!.textContent).toBe(' v0.1.0')
    core.replies.cmd_get_app_version = () => ({ version: '0.2.1', name: 'Corvanthe Studio', os: 'linux', arch: 'x86_64' })
    await reopen(w)
    expect(byTestId('settings-version')!.textContent).toBe(' v0.2.1')
    core.replies.cmd_get_app_version = () => ({ version: '' })
    await reopen(w)
    delete core.replies.cmd_get_app_version
    await reopen(w)
    expect(byTestId('settings-version')!.textContent).toBe(' v0.2.1')
    expect(core.calls.filter((c) => c === 'cmd_get_app_version')).toHaveLength(4)
  })

  it('a check disables its button while it runs and shows a rose line when the command is refused', async () => {
    let answer!: (v: unknown) => void
    core.replies.cmd_check_app_update = () => new Promise((r) => (answer = r))
    await mountSettings()
    expect(byTestId('settings-update-status')).toBeNull()
    await click('settings-check-update')
    const button = byTestId('settings-check-update') as HTMLButtonElement
    expect(button.disabled).toBe(true)
    expect(button.textContent).toContain('正在检查...')
    button.click()
    await flushPromises()
    expect(core.calls.filter((c) => c === 'cmd_check_app_update')).toHaveLength(1)
    answer(result())
    await flushPromises()
    expect(button.disabled).toBe(false)
    expect(byTestId('settings-update-status')!.dataset.status).toBe('up-to-date')

    delete core.replies.cmd_check_app_update
    await click('settings-check-update')
    const line = byTestId('settings-update-status')!
    expect(line.dataset.status).toBe('error')
    expect(line.textContent!.trim()).toBe('cmd_check_app_update is not implemented yet')
    expect(line.className).toContain('rose')
  })

  it('a found update is handed on whole; the line keeps the language of its check and shows again at the next opening', async () => {
    const found = result({ has_update: true, latest_version: '0.3.0', download_url: 'https://127.0.0.1/x.run' })
    core.replies.cmd_check_app_update = () => found
    const w = await mountSettings()
    await click('settings-check-update')
    expect(w.emitted('open-update')).toEqual([[found]])
    await click('settings-lang-en')
    await reopen(w)
    const line = byTestId('settings-update-status')!
    expect(line.dataset.status).toBe('has-update')
    expect(line.textContent!.trim()).toBe('发现新版本 v0.3.0')
  })
})
