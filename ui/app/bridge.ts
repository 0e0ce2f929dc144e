// The page's only path to the native core: `invoke` calls a command, `listen`
// and `unlisten` follow native events. Every message is one line of the bridge
// protocol: requests {"id","cmd","args"}, replies {"id","ok","value"|"error"}
// and events {"event","payload"}.
//
// The transport is picked once, when this module loads:
//   - inside the program's window: the WebKit script-message handler `studio`;
//     the native side answers by calling `window.__studioBridge.receive(line)`
//     (all lines of one main-loop turn in one script); terminal output is paced:
//     the page acknowledges what the terminal has shown through `studioOutput`;
//   - `?bridge=ws://127.0.0.1:PORT` in the page's address (browser tests):
//     one WebSocket text frame per line;
//   - otherwise none: every call is rejected and the page shows its placeholders.

export interface BridgeEvent<T> {
  event: string
  payload: T
}

export type EventHandler<T> = (event: BridgeEvent<T>) => void
export type InvokeArgs = Record<string, unknown>
export type InvokeOptions = Record<string, unknown>

/** Carries request lines out; incoming lines are handed to `deliver`. */
export interface Transport {
  send(line: string): void
  /** Tells the native side how much terminal output (in UTF-16 units) the page
   *  has taken in, where the transport paces that output. */
  acknowledge?(units: number): void
}

type Pending = { resolve: (value: unknown) => void; reject: (error: string) => void }

export interface Bridge {
  invoke<T>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>
  listen<T>(event: string, handler: EventHandler<T>): Promise<() => void>
  unlisten(event: string, id: number): void
  /** One incoming protocol line, as a parsed object or as JSON text. */
  receive(line: unknown): void
  /** The transport is gone: every open call and every later call is rejected with `reason`. */
  close(reason: string): void
  /** Terminal output, in UTF-16 units, that the page has shown; releases more. */
  acknowledgeOutput(units: number): void
}

export const NO_BRIDGE = 'The native core is not available: the page is not running inside Corvanthe Studio'

const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v)

export function createBridge(transport: Transport | null, unavailable = NO_BRIDGE): Bridge {
  let nextCallId = 1
  let nextListenerId = 1
  let closedReason: string | null = transport ? null : unavailable
  const pending = new Map<number, Pending>()
  const listeners = new Map<string, Map<number, EventHandler<unknown>>>()

  function invoke<T>(cmd: string, args: InvokeArgs = {}, _options?: InvokeOptions): Promise<T> {
    if (closedReason !== null || !transport) return Promise.reject(closedReason ?? unavailable)
    const id = nextCallId++
    let line: string
    try {
      // The id goes first: a line the core cannot read (too deep, say) is
      // still answered under the id it reads before the fault.
      line = JSON.stringify({ id, cmd, args })
    } catch (e) {
      return Promise.reject(`cannot send ${cmd}: ${e instanceof Error ? e.message : String(e)}`)
    }
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve: resolve as (v: unknown) => void, reject })
      try {
        transport.send(line)
      } catch (e) {
        pending.delete(id)
        reject(`cannot send ${cmd}: ${e instanceof Error ? e.message : String(e)}`)
      }
    })
  }

  function listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
    const id = nextListenerId++
    let forEvent = listeners.get(event)
    if (!forEvent) listeners.set(event, (forEvent = new Map()))
    forEvent.set(id, handler as EventHandler<unknown>)
    return Promise.resolve(() => unlisten(event, id))
  }

  function unlisten(event: string, id: number): void {
    const forEvent = listeners.get(event)
    if (!forEvent) return
    forEvent.delete(id)
    if (forEvent.size === 0) listeners.delete(event)
  }

  function dispatchEvent(event: string, payload: unknown): void {
    const forEvent = listeners.get(event)
    if (!forEvent) return
    for (const [id, handler] of [...forEvent]) {
      // A handler may stop another one while this event is being delivered.
      if (listeners.get(event)?.get(id) !== handler) continue
      try {
        handler({ event, payload })
      } catch (e) {
        console.error(`listener for ${event} failed:`, e)
      }
    }
  }

  function receive(raw: unknown): void {
    let line = raw
    if (typeof raw === 'string') {
      try {
        line = JSON.parse(raw)
      } catch {
        console.warn('bridge: ignoring a line that is not JSON:', raw)
        return
      }
    }
    if (!isRecord(line)) {
      console.warn('bridge: ignoring a line that is not an object:', raw)
      return
    }
    if (typeof line.event === 'string') {
      dispatchEvent(line.event, 'payload' in line ? line.payload : null)
      return
    }
    const { id, ok } = line
    if (typeof id !== 'number' || typeof ok !== 'boolean' || (!ok && typeof line.error !== 'string')) {
      if (id === null && typeof line.error === 'string') console.warn('bridge: request refused:', line.error)
      else console.warn('bridge: ignoring a malformed line:', raw)
      return
    }
    const call = pending.get(id)
    if (!call) {
      console.warn('bridge: ignoring a reply to no open call:', raw)
      return
    }
    pending.delete(id)
    if (ok) call.resolve('value' in line ? line.value : null)
    else call.reject(line.error as string)
  }

  function close(reason: string): void {
    closedReason ??= reason
    const open = [...pending.values()]
    pending.clear()
    for (const call of open) call.reject(closedReason)
  }

  function acknowledgeOutput(units: number): void {
    if (closedReason !== null || !transport?.acknowledge || !(units > 0)) return
    try {
      transport.acknowledge(units)
    } catch (e) {
      console.warn('bridge: cannot acknowledge terminal output:', e)
    }
  }

  return { invoke, listen, unlisten, receive, close, acknowledgeOutput }
}

interface WebKitWindow {
  webkit?: {
    messageHandlers?: {
      studio?: { postMessage(message: string): void }
      studioOutput?: { postMessage(units: number): void }
    }
  }
  __studioBridge?: { receive(line: unknown): void }
}

/** The `?bridge=` address when it names a WebSocket on this machine; tests only. */
export function bridgeAddress(search: string): string | null {
  const value = new URLSearchParams(search).get('bridge')
  if (!value) return null
  let url: URL
  try {
    url = new URL(value)
  } catch {
    return null
  }
  const loopback = ['127.0.0.1', '[::1]', 'localhost'].includes(url.hostname)
  return url.protocol === 'ws:' && loopback ? url.href : null
}

type SocketLike = {
  readonly readyState: number
  send(data: string): void
  addEventListener(type: 'open' | 'close' | 'error', cb: () => void): void
  addEventListener(type: 'message', cb: (e: { data: unknown }) => void): void
}

/** A bridge over one WebSocket; lines sent before it opens wait for it. */
export function connectWebSocket(url: string, Socket: new (url: string) => SocketLike): Bridge {
  const socket = new Socket(url)
  const queued: string[] = []
  const OPEN = 1
  const bridge = createBridge({
    send(line) {
      if (socket.readyState === OPEN) socket.send(line)
      else queued.push(line)
    },
  })
  socket.addEventListener('open', () => {
    for (const line of queued.splice(0)) socket.send(line)
  })
  socket.addEventListener('message', (e) => {
    if (typeof e.data === 'string') bridge.receive(e.data)
    else console.warn('bridge: ignoring a binary frame')
  })
  const lost = () => bridge.close(`The connection to the native core at ${url} is closed`)
  socket.addEventListener('close', lost)
  socket.addEventListener('error', lost)
  return bridge
}

function startBridge(): Bridge {
  if (typeof window === 'undefined') return createBridge(null)
  const w = window as unknown as WebKitWindow
  const handler = w.webkit?.messageHandlers?.studio
  if (handler) {
    const output = w.webkit?.messageHandlers?.studioOutput
    const bridge = createBridge({
      send: (line) => handler.postMessage(line),
      acknowledge: output ? (units) => output.postMessage(units) : undefined,
    })
    w.__studioBridge = { receive: (line) => bridge.receive(line) }
    return bridge
  }
  const address = bridgeAddress(window.location.search)
  if (address && typeof WebSocket !== 'undefined') return connectWebSocket(address, WebSocket)
  return createBridge(null)
}

const bridge = startBridge()

export function invoke<T>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  return bridge.invoke<T>(cmd, args, options)
}

export function listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
  return bridge.listen<T>(event, handler)
}

export function unlisten(event: string, id: number): void {
  bridge.unlisten(event, id)
}

export function acknowledgeOutput(units: number): void {
  bridge.acknowledgeOutput(units)
}
