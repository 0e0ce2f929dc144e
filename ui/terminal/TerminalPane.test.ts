import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'

type Handler = (e: { event: string; payload: unknown }) => void
const bridge = vi.hoisted(() => ({
  calls: [] as Array<{ cmd: string; args?: Record<string, unknown> }>,
  order: [] as string[],
  handlers: new Map<string, Handler>(),
  failListen: new Set<string>(),
  fail: new Map<string, string>(),
}))

vi.mock('../app/bridge', () => ({
  acknowledgeOutput: vi.fn(),
  invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    bridge.calls.push({ cmd, args })
    bridge.order.push(`invoke:${cmd}`)
    if (bridge.fail.has(cmd)) throw bridge.fail.get(cmd)
    return null
  }),
  listen: vi.fn(async (event: string, handler: Handler) => {
    if (bridge.failListen.has(event)) throw 'listen refused'
    bridge.handlers.set(event, handler)
    return () => bridge.handlers.delete(event)
  }),
}))

import TerminalPane from './TerminalPane.vue'
import { useStudioLocale } from '../app/locale'

type Pane = {
  writeln(t: string): void
  resetUserStopped(): void
  keepOpenAtEnd(): void
  expandTerminal(): void
  markUserStopped(): void
  getTerminalLogs(): string
  getDimensions(): { rows: number; cols: number }
}

let wrapper: VueWrapper | null = null
async function mountPane(props: Record<string, unknown> = { isRunning: true, activeCommandTitle: '录制' }) {
  wrapper = mount(TerminalPane, { props: props as { isRunning: boolean; activeCommandTitle: string }, attachTo: document.body })
  await flushPromises()
  await nextTick()
  await flushPromises()
  // The widget loads after the first drawing.
  await vi.waitFor(() => expect(document.querySelector('.xterm')).not.toBeNull(), { timeout: 20000 })
  return { wrapper, pane: wrapper.vm as unknown as Pane }
}

// The feed writes once per frame and runs an exit once the output before it is
// written: wait for what that brings about, within a bound.
const until = (check: () => void) => vi.waitFor(check, { timeout: 10000 })

function emitEvent(event: string, payload: unknown) {
  bridge.handlers.get(event)?.({ event, payload })
}

const collapsed = () => wrapper!.get('[data-testid="terminal-pane"]').attributes('data-collapsed')

beforeEach(() => {
  bridge.calls.length = 0
  bridge.order.length = 0
  bridge.handlers.clear()
  bridge.failListen.clear()
  bridge.fail.clear()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('TerminalPane', () => {
  it('subscribes to both events and drops them when unmounted', async () => {
    const { wrapper } = await mountPane()
    expect([...bridge.handlers.keys()]).toEqual(['pty-data', 'pty-exit'])
    wrapper.unmount()
    expect(bridge.handlers.size).toBe(0)
  })

  it('a failed subscription is reported and later ones are skipped', async () => {
    bridge.failListen.add('pty-data')
    await mountPane()
    expect(bridge.handlers.size).toBe(0)
    expect(console.error).toHaveBeenCalledWith('Failed to listen for PTY events:', 'listen refused')
  })

  it('exit 0 collapses and sends stop; a non-zero exit expands; both clear the user stop', async () => {
    const { wrapper, pane } = await mountPane()
    pane.expandTerminal()
    await nextTick()
    emitEvent('pty-exit', { exit_code: 0, session_id: 1 })
    await until(() => expect(collapsed()).toBe('true'))
    emitEvent('pty-exit', { exit_code: 2, session_id: 2 })
    await until(() => expect(collapsed()).toBe('false'))
    expect(wrapper.emitted('stop')).toHaveLength(2)
  })

  it('a run that asks to stay open is left open by its exit 0, but not by a stop; the next run collapses again', async () => {
    const { pane } = await mountPane()
    const endLines = () => pane.getTerminalLogs().split('\n').filter((line) => line.startsWith('✔ [')).length
    const exit = async (code: number, session: number) => {
      const before = endLines()
      emitEvent('pty-exit', { exit_code: code, session_id: session })
      await until(() => expect(endLines()).toBe(before + 1))
    }
    pane.resetUserStopped()
    pane.keepOpenAtEnd()
    pane.expandTerminal()
    await exit(0, 1)
    expect(collapsed()).toBe('false')

    pane.resetUserStopped()
    pane.keepOpenAtEnd()
    pane.markUserStopped()
    await exit(0, 2)
    expect(collapsed()).toBe('true')

    pane.resetUserStopped()
    pane.expandTerminal()
    await exit(0, 3)
    expect(collapsed()).toBe('true')
  })

  it('an exit still behind its output when the next run begins does not end that run', async () => {
    const { wrapper, pane } = await mountPane()
    emitEvent('pty-data', 'last words of the old run\r\n')
    emitEvent('pty-exit', { exit_code: 0, session_id: 1 })
    pane.resetUserStopped() // the next run begins before the frame that writes them
    // Once they are on screen the old exit has had its turn.
    await until(() => expect(pane.getTerminalLogs()).toContain('last words of the old run'))
    expect(wrapper.emitted('stop')).toBeUndefined()
    emitEvent('pty-exit', { exit_code: 0, session_id: 2 })
    await until(() => expect(wrapper.emitted('stop')).toHaveLength(1))
  })

  it('an exit after a stop from the stage reads Stopped whatever its code; a red end keeps full screen', async () => {
    useStudioLocale().setLocale('en')
    const { wrapper, pane } = await mountPane()
    const lastLine = () => pane.getTerminalLogs().split('\n').at(-1)
    const fullscreen = () => wrapper.get('[data-testid="terminal-pane"]').attributes('data-fullscreen')
    pane.expandTerminal()
    pane.markUserStopped()
    await nextTick()
    expect(collapsed()).toBe('true')
    emitEvent('pty-exit', { exit_code: 3, session_id: 1 })
    await until(() => expect(lastLine()).toBe('✔ [Stopped]'))
    expect(collapsed()).toBe('true')

    await wrapper.get('[data-testid="terminal-toggle"]').trigger('click')
    await wrapper.get('[data-testid="terminal-fullscreen"]').trigger('click')
    emitEvent('pty-exit', { exit_code: -1, session_id: 2 })
    await until(() => expect(lastLine()).toBe('⚠ [Process exited (-1)]'))
    expect([collapsed(), fullscreen()]).toEqual(['false', 'true'])
  })

  it('Stop collapses, sends stop before the kill, and reports a failed kill', async () => {
    bridge.fail.set('pty_kill', 'boom')
    const stopSeen: string[] = []
    const { wrapper, pane } = await mountPane({ isRunning: true, activeCommandTitle: 't', onStop: () => stopSeen.push(bridge.order.join(',')) })
    pane.expandTerminal()
    await nextTick()
    bridge.order.length = 0
    await wrapper.get('[data-testid="terminal-stop"]').trigger('click')
    await flushPromises()
    expect(collapsed()).toBe('true')
    expect(wrapper.emitted('stop')).toHaveLength(1)
    expect(stopSeen).toHaveLength(1)
    expect(stopSeen[0]).not.toContain('pty_kill') // stop went out before the kill was asked for
    expect(bridge.order.filter((c) => c === 'invoke:pty_kill')).toHaveLength(1)
    expect(console.error).toHaveBeenCalledWith('Failed to kill PTY:', 'boom')
  })

  it('typing into the widget goes to pty_write; a failure is reported', async () => {
    bridge.fail.set('pty_write', 'No running PTY session')
    await mountPane({ isRunning: false, activeCommandTitle: '' })
    const textarea = document.querySelector<HTMLTextAreaElement>('.xterm-helper-textarea')
    expect(textarea).not.toBeNull()
    textarea!.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', keyCode: 65, bubbles: true }))
    textarea!.dispatchEvent(new KeyboardEvent('keypress', { key: 'a', charCode: 97, keyCode: 97, bubbles: true }))
    await flushPromises()
    expect(bridge.calls).toContainEqual({ cmd: 'pty_write', args: { data: 'a' } })
    expect(console.error).toHaveBeenCalledWith('Failed to write to PTY:', 'No running PTY session')
  })

  it('resizes the session only while expanded: next tick and again after 60 ms', async () => {
    const { pane } = await mountPane()
    vi.useFakeTimers({ toFake: ['setTimeout'] })
    expect(bridge.calls.filter((c) => c.cmd === 'pty_resize')).toHaveLength(0)
    pane.expandTerminal()
    await nextTick()
    await nextTick()
    const afterTick = bridge.calls.filter((c) => c.cmd === 'pty_resize').length
    expect(afterTick).toBe(1)
    vi.advanceTimersByTime(60)
    expect(bridge.calls.filter((c) => c.cmd === 'pty_resize')).toHaveLength(2)
  })

  it('getDimensions reads the widget size; logs read back the text written', async () => {
    const { pane } = await mountPane()
    // Without layout the widget keeps its 80 x 24 start size, which passes both thresholds.
    expect(pane.getDimensions()).toEqual({ rows: 24, cols: 80 })
    emitEvent('pty-data', 'hello\nworld  \n')
    await until(() => expect(pane.getTerminalLogs()).toBe('hello\nworld'))
  })
})
