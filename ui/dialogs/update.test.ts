// The update dialog and the change log against a stand-in native core whose
// progress events the test sends itself.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'

const core = vi.hoisted(() => ({
  calls: [] as Array<{ cmd: string; args?: Record<string, unknown> }>,
  replies: {} as Record<string, (args?: Record<string, unknown>) => unknown>,
  handlers: new Map<number, (e: { event: string; payload: unknown }) => void>(),
  nextId: 1,
}))

vi.mock('../app/bridge', () => ({
  invoke: async (cmd: string, args?: Record<string, unknown>) => {
    core.calls.push({ cmd, args })
    const reply = core.replies[cmd]
    if (!reply) throw `${cmd} is not implemented yet`
    return reply(args)
  },
  listen: async (event: string, handler: (e: { event: string; payload: unknown }) => void) => {
    const id = core.nextId++
    if (event === 'update-download-progress') core.handlers.set(id, handler)
    return () => core.handlers.delete(id)
  },
  unlisten: () => {},
}))

import { useStudioLocale } from '../app/locale'
import type { UpdateCheckResult } from '../app/shell/types'
import { formatBytes } from './formatBytes'
import ChangelogModal from './ChangelogModal.vue'
import UpdateModal from './UpdateModal.vue'

const { setLocale } = useStudioLocale()

const info = (over: Partial<UpdateCheckResult> = {}): UpdateCheckResult => ({
  has_update: true,
  current_version: '0.2.1',
  latest_version: '0.3.0',
  notes: '修复\n新增',
  pub_date: '2026-12-01T08:00:00Z',
  download_url: 'https://127.0.0.1:9/Setup-0.3.0.run',
  platform_key: 'windows-x86_64',
  error: null,
  ...over,
})

function progress(status: string, over: Record<string, unknown> = {}) {
  const payload = { downloaded_bytes: 0, total_bytes: 0, percent: 0, status, message: null, file_path: null, ...over }
  for (const handler of [...core.handlers.values()]) handler({ event: 'update-download-progress', payload })
}

let wrapper: VueWrapper | null = null
async function mountUpdate(updateInfo: UpdateCheckResult | null = info(), isOpen = true, confirmRestart?: () => Promise<boolean>) {
  wrapper = mount(UpdateModal, { props: { isOpen, updateInfo, confirmRestart }, attachTo: document.body })
  await flushPromises()
  return wrapper
}
const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`)
const text = (id: string) => byTestId(id)?.textContent?.replace(/\s+/g, ' ').trim()
const phase = () => byTestId('update-dialog')!.dataset.phase
const applyCalls = () => core.calls.filter((c) => c.cmd === 'cmd_apply_update_and_restart')
async function click(id: string) {
  byTestId(id)!.click()
  await flushPromises()
}

beforeEach(() => {
  setLocale('zh')
  core.calls.length = 0
  core.handlers.clear()
  core.replies = {
    cmd_download_and_install_update: () => '/tmp/Setup-0.3.0.run',
    cmd_apply_update_and_restart: () => new Promise(() => {}),
  }
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  document.body.innerHTML = ''
  vi.useRealTimers()
})

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [null, '0 B'],
    [512, '512.0 B'],
    [1536, '1.5 KB'],
    [1024 * 1024 * 3.25, '3.3 MB'],
    [1024 ** 3 * 2, '2.0 GB'],
    [1024 ** 4 * 2, '2048.0 GB'],
  ])('%s bytes read %s', (bytes, shown) => {
    expect(formatBytes(bytes)).toBe(shown)
  })
})

describe('UpdateModal', () => {
  it('shows the offer: versions, date cut to ten characters and notes with their line breaks', async () => {
    await mountUpdate()
    expect(phase()).toBe('idle')
    expect(text('update-latest')).toBe('v0.3.0')
    expect(text('update-current')).toBe('当前版本 v0.2.1')
    expect(text('update-date')).toBe('2026-12-01')
    expect(byTestId('update-notes')!.textContent).toBe('修复\n新增')
    wrapper!.unmount()
    await mountUpdate(info({ notes: '', pub_date: '', latest_version: '', current_version: '' }))
    expect(byTestId('update-date')).toBeNull()
    expect(text('update-notes')).toBe('• 性能与稳定性优化')
    expect(text('update-latest')).toBe('v最新')
    expect(text('update-current')).toBe('当前版本 v0.1.0')
  })

  it('downloads with progress, then applies the installer three seconds after the finished event, even while closed', async () => {
    vi.useFakeTimers()
    const w = await mountUpdate()
    await click('update-download')
    expect(core.calls.find((c) => c.cmd === 'cmd_download_and_install_update')!.args).toEqual({
      downloadUrl: 'https://127.0.0.1:9/Setup-0.3.0.run',
      filename: null,
    })
    expect(phase()).toBe('downloading')
    expect(text('update-status')).toBe('正在准备下载环境...')
    expect(byTestId('update-download')).toBeNull()

    progress('downloading', { downloaded_bytes: 1536, total_bytes: 4096, percent: 37.5, message: '正在下载更新包... (37.5%)' })
    await flushPromises()
    expect(text('update-percent')).toBe('38%')
    expect(text('update-sizes')).toBe('1.5 KB / 4.0 KB')
    expect(text('update-status')).toBe('正在下载更新包... (37.5%)')
    expect(text('update-later')).toBe('后台下载')

    await click('update-later')
    expect(w.emitted('close')).toHaveLength(1)
    await w.setProps({ isOpen: false })

    progress('finished', { downloaded_bytes: 4096, total_bytes: 4096, percent: 100, file_path: '/tmp/from-event.run' })
    await flushPromises()
    expect(phase()).toBe('finished')
    await vi.advanceTimersByTimeAsync(2000)
    expect(applyCalls()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1000)
    expect(applyCalls()).toEqual([{ cmd: 'cmd_apply_update_and_restart', args: { filePath: '/tmp/from-event.run' } }])
    await vi.advanceTimersByTimeAsync(5000)
    expect(applyCalls()).toHaveLength(1)
  })

  it('while a program runs the countdown asks first; declined, the installer waits for Restart Now', async () => {
    vi.useFakeTimers()
    const answers = [false, true]
    const asked: number[] = []
    await mountUpdate(info(), false, async () => (asked.push(Date.now()), answers.shift()!))
    progress('finished', { file_path: '/tmp/kept.run' })
    await flushPromises()
    await vi.advanceTimersByTimeAsync(3000)
    expect(asked).toHaveLength(1)
    expect(applyCalls()).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(5000)
    expect(asked).toHaveLength(1)
    await wrapper!.setProps({ isOpen: true })
    expect(phase()).toBe('finished')
    expect(text('update-countdown-line')).toBe('点击下方按钮立即重启应用')

    await click('update-restart')
    expect(asked).toHaveLength(2)
    expect(applyCalls()).toEqual([{ cmd: 'cmd_apply_update_and_restart', args: { filePath: '/tmp/kept.run' } }])
  })

  it('in the finished phase the cross keeps the countdown and Later stops it', async () => {
    vi.useFakeTimers()
    const w = await mountUpdate()
    progress('finished', { percent: null })
    await flushPromises()
    expect(text('update-countdown-line')).toBe('将在 3 秒后自动重启生效')
    expect(text('update-restart')).toBe('立即重启 (3s)')
    await vi.advanceTimersByTimeAsync(1000)
    expect(text('update-restart')).toBe('立即重启 (2s)')

    // The cross: only `close`.
    ;[...byTestId('update-dialog')!.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Close')!.click()
    await flushPromises()
    expect(w.emitted('close')).toHaveLength(1)
    expect(text('update-restart')).toBe('立即重启 (2s)')

    await click('update-later')
    expect(w.emitted('close')).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(5000)
    expect(applyCalls()).toHaveLength(0)
    expect(text('update-countdown-line')).toBe('点击下方按钮立即重启应用')
    expect(text('update-restart')).toBe('立即重启')

    // With no installer path known, the apply call asks for a restart.
    await click('update-restart')
    expect(applyCalls()).toEqual([{ cmd: 'cmd_apply_update_and_restart', args: { filePath: null } }])
  })

  it('events without a total read Unknown and keep the percent at 0', async () => {
    setLocale('en')
    await mountUpdate()
    await click('update-download')
    progress('downloading', { downloaded_bytes: 700, total_bytes: 0, percent: 0 })
    await flushPromises()
    expect(text('update-sizes')).toBe('700.0 B / Unknown')
    expect(text('update-percent')).toBe('0%')
    expect(text('update-status')).toBe('正在下载最新版本...')
  })

  it.each([
    ['no download address', { url: null, reply: undefined, event: undefined }, '未能获取当前操作系统的有效下载链接'],
    ['a refused download call', { url: 'https://127.0.0.1:9/a', reply: 'refused: no', event: undefined }, 'refused: no'],
    ['a refusal without text', { url: 'https://127.0.0.1:9/a', reply: '', event: undefined }, '启动下载进程失败'],
    ['an error event', { url: 'https://127.0.0.1:9/a', reply: undefined, event: { message: '下载连接失败: 404' } }, '下载连接失败: 404'],
    ['an error event without message', { url: 'https://127.0.0.1:9/a', reply: undefined, event: {} }, '下载过程中发生异常'],
  ])('%s ends in the error phase with its text; Retry starts again', async (_name, c, shown) => {
    if (c.reply !== undefined) {
      const refusal = c.reply
      core.replies.cmd_download_and_install_update = () => Promise.reject(refusal)
    }
    await mountUpdate(info({ download_url: c.url }))
    await click('update-download')
    if (c.event) progress('error', c.event)
    await flushPromises()
    expect(phase()).toBe('error')
    expect(text('update-error-text')).toBe(shown)
    core.replies.cmd_download_and_install_update = () => '/tmp/x'
    await click('update-retry')
    expect(phase()).toBe(c.url ? 'downloading' : 'error')
  })

  it('reopening after an error starts over; reopening during a download keeps its progress', async () => {
    const w = await mountUpdate()
    await click('update-download')
    progress('error', { message: 'boom' })
    await flushPromises()
    await w.setProps({ isOpen: false })
    await w.setProps({ isOpen: true })
    expect(phase()).toBe('idle')

    await click('update-download')
    progress('downloading', { downloaded_bytes: 10, total_bytes: 100, percent: 10 })
    await w.setProps({ isOpen: false })
    await w.setProps({ isOpen: true })
    expect(phase()).toBe('downloading')
    expect(text('update-percent')).toBe('10%')
  })

  it('a refused apply shows the error phase; unmounting stops listening', async () => {
    core.replies.cmd_apply_update_and_restart = () => Promise.reject('no installer')
    const w = await mountUpdate()
    progress('finished', {})
    await flushPromises()
    await click('update-restart')
    expect(text('update-error-text')).toBe('重启应用失败: no installer')
    expect(core.handlers.size).toBe(1)
    w.unmount()
    wrapper = null
    expect(core.handlers.size).toBe(0)
  })
})

describe('ChangelogModal', () => {
  const markers = () =>
    [...document.querySelectorAll<HTMLElement>('[data-testid="changelog-list"] > li')].map((li) => [
      li.dataset.version,
      li.querySelector<HTMLElement>('[data-marker]')!.dataset.marker,
      !!li.querySelector('[data-testid="changelog-current-tag"]'),
    ])

  it('before the version is known, 0.1.0 is current and 0.2.1 filled as the latest', async () => {
    wrapper = mount(ChangelogModal, { props: { isOpen: true, currentVersion: '0.1.0' }, attachTo: document.body })
    await flushPromises()
    expect(markers()).toEqual([
      ['0.2.1', 'filled', false],
      ['0.2.0', 'empty', false],
      ['0.1.0', 'filled', true],
    ])
    expect(text('changelog-current')).toBe('当前 v0.1.0')
    expect(document.querySelector('[data-version="0.1.0"]')!.textContent).toContain('Corvanthe Studio 首发正式版')
  })

  it('in English every entry shows its English lines', async () => {
    setLocale('en')
    wrapper = mount(ChangelogModal, { props: { isOpen: true, currentVersion: '0.2.1' }, attachTo: document.body })
    await flushPromises()
    expect(markers()[0]).toEqual(['0.2.1', 'filled', true])
    const list = text('changelog-list')!
    expect(list).toContain('Initial official release of Corvanthe Studio')
    expect(list).not.toMatch(/[\u4e00-\u9fff]/)
    await click('changelog-close')
    expect(wrapper.emitted('close')).toHaveLength(1)
  })
})
