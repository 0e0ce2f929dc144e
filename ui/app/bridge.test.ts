import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { WebSocket as NodeWebSocket, WebSocketServer } from 'ws'
import type { AddressInfo } from 'node:net'
import { bridgeAddress, connectWebSocket, createBridge, NO_BRIDGE, type BridgeEvent } from './bridge'

function fakeTransport() {
  const sent: Array<{ id: number; cmd: string; args: unknown }> = []
  return { sent, transport: { send: (line: string) => void sent.push(JSON.parse(line)) } }
}

let warn: ReturnType<typeof vi.spyOn>
beforeEach(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
})

describe('invoke', () => {
  it('sends one request line and settles with the reply value or the error text', async () => {
    const { sent, transport } = fakeTransport()
    const bridge = createBridge(transport)
    const a = bridge.invoke('cmd_get_app_version')
    const b = bridge.invoke('pty_resize', { rows: 24, cols: 80 })
    const c = bridge.invoke('pty_write', { data: '' })
    expect(sent).toEqual([
      { id: 1, cmd: 'cmd_get_app_version', args: {} },
      { id: 2, cmd: 'pty_resize', args: { rows: 24, cols: 80 } },
      { id: 3, cmd: 'pty_write', args: { data: '' } },
    ])
    // Task replies may come back in any order.
    bridge.receive({ id: 3, ok: true, value: null })
    bridge.receive('{"id":2,"ok":false,"error":"invalid args `rows` for command `pty_resize`: invalid value: integer `-1`, expected u16"}')
    bridge.receive({ id: 1, ok: true, value: { version: '0.2.1', name: 'Corvanthe Studio', os: 'linux', arch: 'x86_64' } })
    await expect(a).resolves.toEqual({ version: '0.2.1', name: 'Corvanthe Studio', os: 'linux', arch: 'x86_64' })
    await expect(b).rejects.toBe('invalid args `rows` for command `pty_resize`: invalid value: integer `-1`, expected u16')
    await expect(c).resolves.toBeNull()
  })

  it.each([[true], [false], ['text'], [['COM3', 'COM4']], [0]])('resolves with the JSON value %j', async (value) => {
    const { transport } = fakeTransport()
    const bridge = createBridge(transport)
    const call = bridge.invoke('x')
    bridge.receive({ id: 1, ok: true, value })
    await expect(call).resolves.toEqual(value)
  })

  it('answers each call once; a repeated reply is ignored', async () => {
    const { transport } = fakeTransport()
    const bridge = createBridge(transport)
    const call = bridge.invoke('x')
    bridge.receive({ id: 1, ok: true, value: 'first' })
    bridge.receive({ id: 1, ok: true, value: 'second' })
    await expect(call).resolves.toBe('first')
    expect(warn).toHaveBeenCalledTimes(1)
  })

  it('without a native core rejects every call with a clear text', async () => {
    const bridge = createBridge(null)
    await expect(bridge.invoke('cmd_get_app_version')).rejects.toBe(NO_BRIDGE)
    await expect(bridge.invoke('pty_kill')).rejects.toBe(NO_BRIDGE)
  })

  it('rejects open and later calls once the transport is gone', async () => {
    const { transport } = fakeTransport()
    const bridge = createBridge(transport)
    const open = bridge.invoke('cmd_get_hardware_status', { piIp: '', leftPort: '', rightPort: '' })
    bridge.close('connection lost')
    await expect(open).rejects.toBe('connection lost')
    await expect(bridge.invoke('pty_kill')).rejects.toBe('connection lost')
  })

  it('rejects when the transport refuses the line', async () => {
    const bridge = createBridge({
      send() {
        throw new Error('handler gone')
      },
    })
    await expect(bridge.invoke('pty_kill')).rejects.toBe('cannot send pty_kill: handler gone')
  })
})

describe('lines the native core cannot read', () => {
  // The core answers a line it cannot read under the id it can read from it;
  // each line starts with its id, so every call of the page can be told.
  it('each line starts with its id, and a refusal under that id fails that call alone', async () => {
    const lines: string[] = []
    const bridge = createBridge({ send: (line) => void lines.push(line) })
    const surrogate = bridge.invoke('pty_write', { data: 'a\ud800' })
    const deep = bridge.invoke('pty_write', { data: JSON.parse('['.repeat(300) + ']'.repeat(300)) })
    expect(lines[0]).toBe('{"id":1,"cmd":"pty_write","args":{"data":"a\\ud800"}}')
    expect(lines[1].startsWith('{"id":2,"cmd":"pty_write","args":{"data":[[[')).toBe(true)

    bridge.receive('{"id":2,"ok":false,"error":"the line is not JSON (nested deeper than 256 levels at byte 296)"}')
    await expect(deep).rejects.toBe('the line is not JSON (nested deeper than 256 levels at byte 296)')
    bridge.receive({ id: 1, ok: false, error: 'No active PTY session' })
    await expect(surrogate).rejects.toBe('No active PTY session')
  })
})

describe('listen and unlisten', () => {
  it('delivers every event to every listener of its name, with the payload', async () => {
    const bridge = createBridge(fakeTransport().transport)
    const a: unknown[] = []
    const b: unknown[] = []
    const other: unknown[] = []
    await bridge.listen('pty-data', (e) => a.push(e))
    await bridge.listen<string>('pty-data', (e) => b.push(e.payload))
    await bridge.listen('pty-exit', (e) => other.push(e.payload))
    bridge.receive({ event: 'pty-data', payload: 'hello\r\n' })
    bridge.receive('{"event":"pty-data","payload":"世界"}')
    expect(a).toEqual([
      { event: 'pty-data', payload: 'hello\r\n' },
      { event: 'pty-data', payload: '世界' },
    ])
    expect(b).toEqual(['hello\r\n', '世界'])
    expect(other).toEqual([])
  })

  it('a stopped handler gets nothing more, even while events for it still arrive', async () => {
    const bridge = createBridge(fakeTransport().transport)
    const got: string[] = []
    const stop = await bridge.listen<string>('pty-data', (e) => got.push(`a:${e.payload}`))
    await bridge.listen<string>('pty-data', (e) => got.push(`b:${e.payload}`))
    bridge.receive({ event: 'pty-data', payload: '1' })
    stop()
    stop() // stopping twice is harmless
    bridge.receive({ event: 'pty-data', payload: '2' })
    expect(got).toEqual(['a:1', 'b:1', 'b:2'])
  })

  it('a handler stopped by an earlier handler of the same event is not called for that event', async () => {
    const bridge = createBridge(fakeTransport().transport)
    const got: string[] = []
    let stopSecond = () => {}
    await bridge.listen('pty-exit', () => {
      got.push('first')
      stopSecond()
    })
    stopSecond = await bridge.listen('pty-exit', () => got.push('second'))
    bridge.receive({ event: 'pty-exit', payload: { exit_code: 0, session_id: 1 } })
    expect(got).toEqual(['first'])
  })

  it('unlisten by name and id; a failing handler does not keep others from the event', async () => {
    const bridge = createBridge(fakeTransport().transport)
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const got: unknown[] = []
    await bridge.listen('update-download-progress', () => {
      throw new Error('boom')
    })
    await bridge.listen('update-download-progress', (e: BridgeEvent<unknown>) => got.push(e.payload))
    bridge.receive({ event: 'update-download-progress', payload: { percent: 50 } })
    bridge.unlisten('update-download-progress', 2)
    bridge.unlisten('no-such-event', 7)
    bridge.receive({ event: 'update-download-progress', payload: { percent: 60 } })
    expect(got).toEqual([{ percent: 50 }])
    expect(error).toHaveBeenCalledTimes(2)
  })
})

describe('malformed lines', () => {
  it.each([
    ['not JSON', '{"id":1,'],
    ['a number', 42],
    ['an array', '[1,2]'],
    ['null', null],
    ['an id that is not a number', { id: '1', ok: true, value: 1 }],
    ['no ok', { id: 1, value: 1 }],
    ['a failure without an error text', { id: 1, ok: false }],
    ['an error that is not text', { id: 1, ok: false, error: { text: 'x' } }],
    ['an event name that is not text', { event: 5, payload: 1 }],
    ['a reply to no open call', { id: 99, ok: true, value: 1 }],
    ['a refused request', { id: null, ok: false, error: 'not JSON' }],
  ])('%s is dropped with a warning and the open call still settles', async (_name, line) => {
    const bridge = createBridge(fakeTransport().transport)
    const events: unknown[] = []
    await bridge.listen('pty-data', (e) => events.push(e))
    const call = bridge.invoke('cmd_get_system_info')
    bridge.receive(line)
    expect(warn).toHaveBeenCalledTimes(1)
    expect(events).toEqual([])
    bridge.receive({ id: 1, ok: true, value: 'still here' })
    await expect(call).resolves.toBe('still here')
  })
})

describe('bridgeAddress', () => {
  it.each([
    ['?bridge=ws://127.0.0.1:4455', 'ws://127.0.0.1:4455/'],
    ['?x=1&bridge=ws%3A%2F%2F127.0.0.1%3A9%2F', 'ws://127.0.0.1:9/'],
    ['?bridge=ws://[::1]:4455', 'ws://[::1]:4455/'],
    ['?bridge=ws://localhost:4455', 'ws://localhost:4455/'],
    ['', null],
    ['?bridge=', null],
    ['?bridge=not a url', null],
    ['?bridge=http://127.0.0.1:4455', null],
    ['?bridge=ws://example.com:4455', null],
    ['?bridge=ws://127.0.0.1.example.com:4455', null],
  ])('%s gives %s', (search, expected) => {
    expect(bridgeAddress(search)).toBe(expected)
  })
})

describe('WebSocket transport', () => {
  it('carries request lines out and reply and event lines in, one frame each', async () => {
    const server = new WebSocketServer({ host: '127.0.0.1', port: 0 })
    await new Promise((r) => server.once('listening', r))
    const received: string[] = []
    server.on('connection', (socket) => {
      socket.on('message', (data) => {
        const line = data.toString()
        received.push(line)
        const request = JSON.parse(line)
        socket.send(JSON.stringify({ event: 'pty-data', payload: `before ${request.id}` }))
        if (request.cmd === 'fail') socket.send(JSON.stringify({ id: request.id, ok: false, error: 'Command fail not found' }))
        else socket.send(JSON.stringify({ id: request.id, ok: true, value: request.args }))
      })
    })
    try {
      const url = `ws://127.0.0.1:${(server.address() as AddressInfo).port}`
      const bridge = connectWebSocket(url, NodeWebSocket)
      const events: unknown[] = []
      await bridge.listen('pty-data', (e) => events.push(e.payload))
      // Sent before the socket is open: the lines wait for it.
      const first = bridge.invoke('echo', { a: 1 })
      const second = bridge.invoke('fail')
      await expect(first).resolves.toEqual({ a: 1 })
      await expect(second).rejects.toBe('Command fail not found')
      expect(received).toEqual(['{"id":1,"cmd":"echo","args":{"a":1}}', '{"id":2,"cmd":"fail","args":{}}'])
      expect(events).toEqual(['before 1', 'before 2'])

      // The far end goes away: the open call is rejected, not left hanging.
      server.clients.forEach((c) => c.terminate())
      server.removeAllListeners('connection')
      const hanging = bridge.invoke('echo')
      await expect(hanging).rejects.toMatch(/connection to the native core .* is closed/)
    } finally {
      server.close()
    }
  })
})

describe('transport chosen at start', () => {
  afterEach(() => {
    delete (window as unknown as Record<string, unknown>).webkit
    delete (window as unknown as Record<string, unknown>).__studioBridge
    vi.resetModules()
  })

  it('uses the WebKit handler when the window has one', async () => {
    const posted: unknown[] = []
    const acknowledged: unknown[] = []
    Object.assign(window, {
      webkit: {
        messageHandlers: {
          studio: { postMessage: (m: unknown) => posted.push(m) },
          studioOutput: { postMessage: (m: unknown) => acknowledged.push(m) },
        },
      },
    })
    vi.resetModules()
    const { acknowledgeOutput, invoke, listen } = await import('./bridge')
    // Shown terminal output goes back as a plain count; nothing for an empty one.
    acknowledgeOutput(4096)
    acknowledgeOutput(0)
    expect(acknowledged).toEqual([4096])
    const events: unknown[] = []
    await listen('pty-exit', (e) => events.push(e.payload))
    const call = invoke('cmd_get_system_info', {})
    expect(posted).toEqual(['{"id":1,"cmd":"cmd_get_system_info","args":{}}'])
    const native = (window as unknown as { __studioBridge: { receive(line: unknown): void } }).__studioBridge
    native.receive({ event: 'pty-exit', payload: { exit_code: 1, session_id: 3 } })
    native.receive({ id: 1, ok: true, value: { os: 'linux' } })
    await expect(call).resolves.toEqual({ os: 'linux' })
    expect(events).toEqual([{ exit_code: 1, session_id: 3 }])
  })

  it('has no native core in a plain browser page', async () => {
    vi.resetModules()
    const { acknowledgeOutput, invoke } = await import('./bridge')
    await expect(invoke('cmd_get_app_version')).rejects.toBe(NO_BRIDGE)
    expect(() => acknowledgeOutput(10)).not.toThrow()
    expect((window as unknown as Record<string, unknown>).__studioBridge).toBeUndefined()
  })
})
