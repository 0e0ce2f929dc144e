// The feedback dialog with a stand-in bridge and renderer: what it sends, how it
// reads the reply, and how its screenshot is set, kept and removed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { useStudioLocale } from '../app/locale'
import type { HardwareStatusView, SoftwareEnvStatus, SystemInfoView } from '../app/shell/types'
import { buildFeedbackPayload, type ReportInputs } from './feedback/report'

const invoke = vi.fn()
vi.mock('../app/bridge', () => ({ invoke: (...a: unknown[]) => invoke(...a) }))
const render = vi.fn()
vi.mock('./feedback/captureScreenshot', () => ({
  afterDialogsDrawn: () => Promise.resolve(),
  renderPagePng: () => render(),
}))

import FeedbackModal from './FeedbackModal.vue'

const systemInfo = { os: 'linux', osName: 'Linux', arch: 'x86_64', inDialoutGroup: true, defaultShell: 'bash' } as SystemInfoView
const softwareEnv = { is_all_ready: false } as SoftwareEnvStatus
const hardwareState = { piIp: '127.0.0.2' } as unknown as HardwareStatusView
const ok = { success: true, report_id: 'report_20251103_061502_ceeb', report_url: 'u', screenshot_url: null, error: null }

let wrapper: VueWrapper
async function openDialog(props: Record<string, unknown> = {}): Promise<VueWrapper> {
  wrapper = mount(FeedbackModal, {
    props: { isOpen: false, appVersion: '0.2.1', systemInfo, softwareEnv, hardwareState, initialContext: '', terminalLogs: '', ...props },
    attachTo: document.body,
  })
  await wrapper.setProps({ isOpen: true })
  await flushPromises()
  return wrapper
}
const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`)
const type = (id: string, value: string) => {
  const el = byTestId(id) as HTMLInputElement
  el.value = value
  el.dispatchEvent(new Event('input'))
}
async function submit(): Promise<void> {
  byTestId('feedback-submit')!.click()
  await flushPromises()
}
const sentPayload = (call = 0) => (invoke.mock.calls[call][1] as { payload: Record<string, unknown> }).payload

beforeEach(() => {
  useStudioLocale().setLocale('en')
  invoke.mockReset()
  render.mockReset().mockResolvedValue('data:image/png;base64,AAAA')
})
afterEach(() => wrapper?.unmount())

describe('payload', () => {
  const base: ReportInputs = {
    descriptionText: '',
    contactText: '',
    appVersion: '',
    systemInfo: { os: '', arch: '' },
    softwareEnv: undefined,
    hardwareState: undefined,
    terminalLogs: '',
    screenshotDataUrl: null,
  }
  it.each([
    ['empty fields fall back', {}, { description: '用户未填写具体描述', contact: null, client_version: '0.2.1', os: 'unknown', arch: 'unknown', system_env: null, hardware_status: null, terminal_logs: null, screenshot_base64: null }],
    ['texts are trimmed, the log is not', { descriptionText: '  arm stalls \n', contactText: '   ', terminalLogs: ' a\n' }, { description: 'arm stalls', contact: null, terminal_logs: ' a\n' }],
    ['given values are sent as they are', { contactText: ' wx ', appVersion: '0.1.0', systemInfo: { os: 'linux', arch: 'aarch64' }, screenshotDataUrl: 'data:image/jpeg;base64,QQ==' }, { contact: 'wx', client_version: '0.1.0', os: 'linux', arch: 'aarch64', screenshot_base64: 'data:image/jpeg;base64,QQ==' }],
  ])('%s', (_name, over, expected) => {
    const payload = buildFeedbackPayload({ ...base, ...over })
    expect(payload).toMatchObject(expected)
    expect(payload.console_errors).toEqual([])
    expect(Object.keys(payload)).toEqual(['description', 'contact', 'client_version', 'os', 'arch', 'system_env', 'hardware_status', 'terminal_logs', 'console_errors', 'screenshot_base64'])
  })
})

describe('FeedbackModal', () => {
  it('captures on opening and sends the shell records with the screenshot', async () => {
    await openDialog({ terminalLogs: 'l1\nl2\n' })
    expect(render).toHaveBeenCalledTimes(1)
    expect(byTestId('feedback-shot-attached')).not.toBeNull()
    expect(byTestId('feedback-log-lines')!.textContent).toContain('(3 lines)')
    invoke.mockResolvedValue(ok)
    await submit()
    expect(invoke).toHaveBeenCalledWith('cmd_submit_feedback_report', expect.anything())
    expect(sentPayload()).toMatchObject({ system_env: softwareEnv, hardware_status: hardwareState, terminal_logs: 'l1\nl2\n', screenshot_base64: 'data:image/png;base64,AAAA' })
    expect(byTestId('feedback-report-id')!.textContent).toBe(ok.report_id)
    expect(byTestId('feedback-submit')).toBeNull()
    expect(byTestId('feedback-close')!.textContent).toBe('Done')
  })

  it('describes its panels by nothing that is not in the document', async () => {
    await openDialog()
    byTestId('feedback-thumbnail')!.click()
    await flushPromises()
    for (const id of ['feedback-dialog', 'feedback-preview']) {
      const described = byTestId(id)!.getAttribute('aria-describedby')
      if (described !== null) expect(document.getElementById(described), `${id} is described by "${described}"`).not.toBeNull()
    }
  })

  it('reopening keeps the contact and screenshot, clears the rest, and a failed capture keeps the old picture', async () => {
    await openDialog({ initialContext: 'E42' })
    expect((byTestId('feedback-description') as HTMLTextAreaElement).value).toBe('[异常上下文]: E42\n')
    type('feedback-description', 'first')
    type('feedback-contact', 'me@x')
    invoke.mockResolvedValue(ok)
    await submit()
    await wrapper.setProps({ isOpen: false })
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    render.mockRejectedValue(new Error('tainted canvas'))
    await wrapper.setProps({ isOpen: true, initialContext: '' })
    await flushPromises()
    expect(warn).toHaveBeenCalledWith('Screenshot capture fallback:', expect.any(Error))
    expect((byTestId('feedback-description') as HTMLTextAreaElement).value).toBe('')
    expect((byTestId('feedback-contact') as HTMLInputElement).value).toBe('me@x')
    expect(byTestId('feedback-success')).toBeNull()
    expect(byTestId('feedback-shot-attached')).not.toBeNull()
    warn.mockRestore()
  })

  it.each([
    ['a reply without success or error', () => Promise.resolve({ ...ok, success: false, error: null }), '提交报障失败，请检查网络'],
    ['a reply with its own error', () => Promise.resolve({ ...ok, success: false, error: '上传报障数据失败: x' }), '上传报障数据失败: x'],
    ['a refused call', () => Promise.reject('invalid args `payload` for command `cmd_submit_feedback_report`: y'), 'invalid args `payload` for command `cmd_submit_feedback_report`: y'],
    ['a refusal without text', () => Promise.reject(''), '网络异常，无法连接'],
  ])('shows %s in the error box and keeps the form', async (_name, reply, shown) => {
    await openDialog()
    type('feedback-description', 'kept')
    invoke.mockImplementation(reply)
    await submit()
    expect(byTestId('feedback-error')!.textContent).toBe(shown)
    expect((byTestId('feedback-description') as HTMLTextAreaElement).value).toBe('kept')
    expect((byTestId('feedback-submit') as HTMLButtonElement).disabled).toBe(false)
  })

  it('sends one report at a time', async () => {
    await openDialog()
    let answer: (v: unknown) => void = () => {}
    invoke.mockImplementation(() => new Promise((r) => (answer = r)))
    byTestId('feedback-submit')!.click()
    await flushPromises()
    expect(byTestId('feedback-submit')!.textContent).toContain('Submitting...')
    byTestId('feedback-submit')!.click()
    answer(ok)
    await flushPromises()
    expect(invoke).toHaveBeenCalledTimes(1)
  })

  it('takes a pasted image only while open, and removes the screenshot', async () => {
    render.mockResolvedValue('not an image')
    await openDialog()
    expect(byTestId('feedback-drop-area')).not.toBeNull()
    const paste = (items: unknown[]) => {
      const event = new Event('paste') as ClipboardEvent
      Object.defineProperty(event, 'clipboardData', { value: { items } })
      window.dispatchEvent(event)
    }
    const jpeg = new File([new Uint8Array([0xff, 0xd8])], 'a.jpg', { type: 'image/jpeg' })
    paste([{ type: 'text/plain', getAsFile: () => null }, { type: 'image/png', getAsFile: () => null }, { type: 'image/jpeg', getAsFile: () => jpeg }])
    await vi.waitFor(() => expect(byTestId('feedback-thumbnail')).not.toBeNull())
    expect(byTestId('feedback-thumbnail')!.querySelector('img')!.getAttribute('src')).toMatch(/^data:image\/jpeg;base64,/)
    byTestId('feedback-remove')!.click()
    await flushPromises()
    expect(byTestId('feedback-thumbnail')).toBeNull()

    await wrapper.setProps({ isOpen: false })
    paste([{ type: 'image/jpeg', getAsFile: () => jpeg }])
    await new Promise((r) => setTimeout(r, 20))
    await wrapper.setProps({ isOpen: true })
    await flushPromises()
    expect(byTestId('feedback-thumbnail')).toBeNull()
  })

  it('keeps one preview box through a capture, its failure and a removal, and only hides Remove', async () => {
    let finish: (outcome: string | Error) => void = () => {}
    render.mockImplementation(() => new Promise((resolve, reject) => (finish = (o) => (o instanceof Error ? reject(o) : resolve(o)))))
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const preview = () => ['feedback-capturing', 'feedback-thumbnail', 'feedback-drop-area'].filter((id) => byTestId(id))
    const removeHidden = () => byTestId('feedback-remove')!.classList.contains('invisible')
    const step = async (outcome: string | Error) => {
      finish(outcome)
      await flushPromises()
    }
    await openDialog()
    expect([preview(), byTestId('feedback-capturing')!.getAttribute('role'), removeHidden()]).toEqual([['feedback-capturing'], 'status', true])
    await step('data:image/png;base64,AAAA')
    expect([preview(), removeHidden()]).toEqual([['feedback-thumbnail'], false])
    byTestId('feedback-remove')!.click()
    await flushPromises()
    expect([preview(), removeHidden()]).toEqual([['feedback-drop-area'], true])
    byTestId('feedback-capture')!.click()
    await flushPromises()
    expect(preview()).toEqual(['feedback-capturing'])
    await step(new Error('tainted canvas'))
    expect([preview(), removeHidden()]).toEqual([['feedback-drop-area'], true])
    warn.mockRestore()
  })

  it('copies the report identifier and shows the check mark for two seconds', async () => {
    const writeText = vi.fn().mockResolvedValue(undefined)
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    await openDialog()
    invoke.mockResolvedValue(ok)
    await submit()
    vi.useFakeTimers()
    try {
      byTestId('feedback-copy-id')!.click()
      await vi.advanceTimersByTimeAsync(0)
      expect(writeText).toHaveBeenCalledWith(ok.report_id)
      expect(byTestId('feedback-copy-id')!.getAttribute('title')).toBe('Copied')
      await vi.advanceTimersByTimeAsync(1999)
      expect(byTestId('feedback-copy-id')!.getAttribute('title')).toBe('Copied')
      await vi.advanceTimersByTimeAsync(1)
      expect(byTestId('feedback-copy-id')!.getAttribute('title')).toBeNull()
    } finally {
      vi.useRealTimers()
    }
  })
})
