// The network guide: the copy mark's timer rule, the system tab fallback, and
// tabs kept across closing and opening.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createCopyMarker, COPIED_MS } from './copyMarker'
import { GUIDE_COMMANDS } from './guideCommands'
import PiIpGuideModal from './PiIpGuideModal.vue'

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

describe('copy mark', () => {
  it('keeps a later copy marked for its own full two seconds', async () => {
    vi.useFakeTimers()
    const marker = createCopyMarker<'ping' | 'hostname_cmd'>(async () => true)
    await marker.copy('ping 192.168.10.2', 'ping')
    vi.advanceTimersByTime(1500)
    await marker.copy('hostname -I', 'hostname_cmd')
    expect(marker.copied.value).toBe('hostname_cmd')
    vi.advanceTimersByTime(500) // the first copy's timer fires: not its id any more
    expect(marker.copied.value).toBe('hostname_cmd')
    vi.advanceTimersByTime(COPIED_MS - 500 - 1)
    expect(marker.copied.value).toBe('hostname_cmd')
    vi.advanceTimersByTime(1)
    expect(marker.copied.value).toBeNull()
  })

  it('counts two seconds from the first copy of the same command', async () => {
    vi.useFakeTimers()
    const marker = createCopyMarker<'ping'>(async () => true)
    await marker.copy('x', 'ping')
    vi.advanceTimersByTime(1000)
    await marker.copy('x', 'ping')
    vi.advanceTimersByTime(1000)
    expect(marker.copied.value).toBeNull()
  })

  it.each([
    ['refuses', async () => false],
    ['throws', async () => Promise.reject(new Error('denied'))],
  ])('leaves the mark alone when the clipboard %s', async (_name, write) => {
    const marker = createCopyMarker<'ping' | 'nmcli'>(write)
    marker.copied.value = 'nmcli'
    await marker.copy('x', 'ping')
    expect(marker.copied.value).toBe('nmcli')
  })

  it('stops its timers when disposed', async () => {
    vi.useFakeTimers()
    const marker = createCopyMarker<'ping'>(async () => true)
    await marker.copy('x', 'ping')
    marker.dispose()
    vi.advanceTimersByTime(COPIED_MS)
    expect(marker.copied.value).toBe('ping')
  })
})

function mountGuide(props: { isOpen: boolean; os?: string }): VueWrapper {
  return mount(PiIpGuideModal, { props, attachTo: document.body })
}
const byId = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement | null

describe('PiIpGuideModal', () => {
  it('copies each command exactly and marks only its own button', async () => {
    const writes: string[] = []
    Object.defineProperty(globalThis.navigator, 'clipboard', {
      value: { writeText: async (text: string) => void writes.push(text) },
      configurable: true,
    })
    const guide = mountGuide({ isOpen: true, os: 'linux' })
    await nextTick()
    byId('guide-copy-nmcli')!.click()
    await flushPromises()
    expect(writes).toEqual([
      'sudo nmcli con mod "Wired connection 1" ipv4.addresses 192.168.10.2/24 ipv4.method manual && sudo nmcli con up "Wired connection 1"',
    ])
    expect(byId('guide-copy-nmcli')!.textContent).toContain('已复制')
    expect(byId('guide-copy-linux_ip')!.textContent).toContain('复制命令')
    byId('guide-copy-linux_ip')!.click()
    byId('guide-copy-ping')!.click()
    await flushPromises()
    expect(writes.slice(1)).toEqual([GUIDE_COMMANDS.linux_ip, GUIDE_COMMANDS.ping])
    expect(byId('guide-copy-nmcli')!.dataset.copied).toBe('false')
    expect(byId('guide-copy-ping')!.dataset.copied).toBe('true')
    expect(byId('guide-copy-ping')!.textContent!.trim()).toBe('') // icon only
    guide.unmount()
  })

  it.each([
    [undefined, 'macos'],
    ['', 'macos'],
    ['windows', 'windows'],
    ['linux', 'linux'],
    ['freebsd', 'linux'],
  ])('with os %j shows the %s steps first', async (os, shown) => {
    const guide = mountGuide({ isOpen: true, os })
    await nextTick()
    expect(byId(`guide-steps-${shown}`)).not.toBeNull()
    guide.unmount()
  })

  it('keeps the chosen tabs across closing, opening and a later os', async () => {
    const guide = mountGuide({ isOpen: true, os: 'windows' })
    await nextTick()
    byId('guide-system-macos')!.click()
    await nextTick()
    await guide.setProps({ os: 'linux' })
    expect(byId('guide-steps-macos')).not.toBeNull()
    byId('guide-tab-wifi')!.click()
    await nextTick()
    byId('guide-done')!.click()
    expect(guide.emitted('close')).toHaveLength(1)
    await guide.setProps({ isOpen: false })
    await guide.setProps({ isOpen: true })
    expect(byId('guide-wifi')).not.toBeNull()
    byId('guide-tab-ethernet')!.click()
    await nextTick()
    expect(byId('guide-steps-macos')).not.toBeNull()
    guide.unmount()
  })
})
