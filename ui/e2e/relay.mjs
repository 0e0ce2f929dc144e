// Browser-test relay: serves the built page (ui/dist) over HTTP on 127.0.0.1 and
// carries studio-bridge's JSON lines over a WebSocket on the same port, one
// text frame per line. Each WebSocket connection gets its own studio-bridge,
// as each start of the program gets its own native core; closing the socket
// ends that studio-bridge's input, which stops it as closing the window would.
//
//   import { startRelay } from './relay.mjs'
//   const relay = await startRelay({ env: { HOME: fixtureHome } })
//   page.goto(relay.pageUrl())            // http://127.0.0.1:P/?bridge=ws://127.0.0.1:P/bridge
//   await relay.close()
//
// The relay is also the tests' loopback guard (loopback-guard.mjs): it will not
// start a studio-bridge whose deployment configuration names an address off
// this machine, it refuses every request that would make the core reach one
// (answering it with the guard's message instead of passing it on), and it
// takes WebSocket connections only from its own page's origin.
//
// Run alone (`node e2e/relay.mjs`) it prints the page address and serves until stopped.
import { spawn } from 'node:child_process'
import { createReadStream, existsSync, statSync } from 'node:fs'
import { createServer } from 'node:http'
import { dirname, extname, join, resolve, sep } from 'node:path'
import { fileURLToPath, pathToFileURL } from 'node:url'
import { WebSocketServer } from 'ws'
import { deploymentRefusals, deploymentSettingsFor, requestRefusal } from './loopback-guard.mjs'

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..')

export const defaultBridgePath = () => resolve(uiDir, process.env.STUDIO_BRIDGE || '../build/release/studio-bridge')
export const defaultDistDir = () => resolve(uiDir, process.env.STUDIO_E2E_DIST || 'dist')

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.svg': 'image/svg+xml',
  '.json': 'application/json',
}

/** The file under `root` for a request path, or null; never outside `root`. */
function fileFor(root, urlPath) {
  let path
  try {
    path = decodeURIComponent(urlPath)
  } catch {
    return null
  }
  const file = resolve(root, '.' + path)
  if (file !== root && !file.startsWith(root + sep)) return null
  try {
    return statSync(file).isFile() ? file : null
  } catch {
    return null
  }
}

/**
 * Starts the relay.
 * @param {object} [options]
 * @param {string} [options.bridge]  studio-bridge program (default $STUDIO_BRIDGE or ../build/release/studio-bridge from ui/)
 * @param {string[]} [options.args]  its arguments (e.g. ['--config', file])
 * @param {Record<string,string>} [options.env]  environment for it, laid over this process's (undefined values remove a variable)
 * @param {string} [options.cwd]  its working directory
 * @param {string} [options.dist]  the built page (default $STUDIO_E2E_DIST, else ui/dist)
 * @param {Record<string,string>} [options.extraRoots]  more directories to serve, by URL prefix ('/__e2e/': dir); test-only files
 * @param {(text: string) => void} [options.onStderr]  studio-bridge diagnostics (default: collected in `stderr`)
 * @param {string} [options.caseName]  the test this relay serves, named in the guard's messages
 * @param {(message: string) => void} [options.onGuardFailure]  called with each refusal (they are also kept in `guardFailures`)
 * @param {Record<string, (args: object) => unknown>} [options.answer]  commands the relay answers itself with
 *   the returned value, never passing them on: for cases that check what the page asks for (the default robot
 *   host, say) without letting the core act on it
 */
export async function startRelay(options = {}) {
  const bridgePath = options.bridge ? resolve(options.bridge) : defaultBridgePath()
  const dist = resolve(options.dist ?? defaultDistDir())
  if (!existsSync(bridgePath)) {
    throw new Error(`studio-bridge not found at ${bridgePath}: build the native core first (cmake --build --preset release) or set STUDIO_BRIDGE`)
  }
  if (!existsSync(join(dist, 'index.html'))) {
    throw new Error(`no built page at ${dist}: run npm run build in ui/`)
  }
  const extraRoots = Object.entries(options.extraRoots ?? {}).map(([prefix, dir]) => [prefix, resolve(dir)])
  const env = { ...process.env }
  for (const [key, value] of Object.entries(options.env ?? {})) {
    if (value === undefined) delete env[key]
    else env[key] = value
  }

  // The guard: the deployment configuration first, then each request.
  const deployment = deploymentSettingsFor(bridgePath, options.args ?? [], env)
  const refusedAtStart = deploymentRefusals(options.caseName, deployment)
  if (refusedAtStart.length) throw new Error(refusedAtStart.join('\n'))
  const guardFailures = []
  const refuse = (message) => {
    guardFailures.push(message)
    if (options.onGuardFailure) options.onGuardFailure(message)
    else console.error(message)
  }

  const sessions = []
  let stderr = ''
  const requestId = (line) => {
    try {
      const id = JSON.parse(line)?.id
      return typeof id === 'number' ? id : null
    } catch {
      return null
    }
  }
  // A reply line from `options.answer` for this request, or null when it goes to the core.
  const answerHere = (line) => {
    let request
    try {
      request = JSON.parse(line)
    } catch {
      return null
    }
    if (!options.answer || typeof request?.cmd !== 'string' || !Object.hasOwn(options.answer, request.cmd)) return null
    const answer = options.answer[request.cmd]
    return JSON.stringify({ id: request.id, ok: true, value: answer(request.args ?? {}) ?? null })
  }

  const server = createServer((req, res) => {
    const urlPath = new URL(req.url ?? '/', 'http://127.0.0.1').pathname
    let file = null
    const extra = extraRoots.find(([prefix]) => urlPath.startsWith(prefix))
    if (extra) file = fileFor(extra[1], '/' + urlPath.slice(extra[0].length))
    else file = fileFor(dist, urlPath === '/' ? '/index.html' : urlPath) ?? join(dist, 'index.html') // like the program: unknown paths get the entry page
    if (!file || (req.method !== 'GET' && req.method !== 'HEAD')) {
      res.writeHead(file ? 405 : 404).end()
      return
    }
    res.writeHead(200, {
      'Content-Type': contentTypes[extname(file)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    })
    if (req.method === 'HEAD') res.end()
    else createReadStream(file).pipe(res)
  })

  // Only the relay's own page may connect: any other page open in a browser on
  // this machine could otherwise start programs through the relay.
  let pageOrigin = null
  const wss = new WebSocketServer({
    server,
    path: '/bridge',
    verifyClient: ({ origin }) => pageOrigin !== null && origin === pageOrigin,
  })
  wss.on('connection', (socket) => {
    const child = spawn(bridgePath, options.args ?? [], { cwd: options.cwd, env, stdio: ['pipe', 'pipe', 'pipe'] })
    const session = {
      child,
      requests: [],
      lines: [],
      exited: new Promise((done) => {
        child.once('exit', (code, signal) => done({ code, signal }))
        child.once('error', (error) => done({ code: null, signal: null, error }))
      }),
    }
    sessions.push(session)
    child.on('error', (e) => {
      const text = `studio-bridge failed to start: ${e.message}\n`
      if (options.onStderr) options.onStderr(text)
      else stderr += text
      socket.close(1011, 'studio-bridge failed')
    })
    child.stderr.setEncoding('utf8')
    child.stderr.on('data', (text) => {
      if (options.onStderr) options.onStderr(text)
      else stderr += text
    })
    let partial = ''
    child.stdout.setEncoding('utf8')
    child.stdout.on('data', (chunk) => {
      const parts = (partial + chunk).split('\n')
      partial = parts.pop()
      for (const line of parts) {
        if (!line) continue
        session.lines.push(line)
        if (socket.readyState === socket.OPEN) socket.send(line)
      }
    })
    child.once('exit', () => {
      if (socket.readyState === socket.OPEN) socket.close(1000, 'studio-bridge ended')
    })
    socket.on('message', (data, isBinary) => {
      if (isBinary) return
      // One frame is one line: a raw line break inside it may only be white space between JSON tokens.
      const line = data.toString('utf8').replace(/[\r\n]/g, ' ')
      session.requests.push(line)
      const answered = answerHere(line)
      if (answered) {
        socket.send(answered)
        return
      }
      const refusal = requestRefusal(options.caseName, line, deployment.settings)
      if (refusal) {
        refuse(refusal)
        socket.send(JSON.stringify({ id: requestId(line), ok: false, error: refusal }))
        return
      }
      if (child.stdin.writable) child.stdin.write(line + '\n')
    })
    socket.on('close', () => child.stdin.end())
    socket.on('error', () => child.stdin.end())
  })

  await new Promise((ready, fail) => {
    server.once('error', fail)
    server.listen(0, '127.0.0.1', ready)
  })
  const port = server.address().port
  const httpUrl = `http://127.0.0.1:${port}`
  pageOrigin = httpUrl
  const wsUrl = `ws://127.0.0.1:${port}/bridge`

  return {
    httpUrl,
    wsUrl,
    /** Every studio-bridge started so far: { child, requests (lines in), lines (lines out), exited }. */
    sessions,
    /** The guard's refusals so far, as messages naming the case and the address. */
    guardFailures,
    get stderr() {
      return stderr
    },
    /** The page's address; with the bridge query unless `{ bridge: false }`. */
    pageUrl(path = '/', { bridge = true } = {}) {
      const url = new URL(path, httpUrl)
      if (bridge) url.searchParams.set('bridge', wsUrl)
      return url.href
    },
    /**
     * Closes every socket, waits for each studio-bridge to end (killing it after `graceMs`), and stops serving.
     * Then fails with the guard's messages when it refused anything.
     */
    async close({ graceMs = 10000 } = {}) {
      for (const client of wss.clients) client.close(1001, 'relay closing')
      for (const { child } of sessions) child.stdin.end()
      await Promise.all(
        sessions.map(async ({ child, exited }) => {
          const timer = setTimeout(() => child.kill('SIGKILL'), graceMs)
          await exited
          clearTimeout(timer)
        }),
      )
      for (const client of wss.clients) client.terminate()
      wss.close()
      server.closeAllConnections()
      await new Promise((done) => server.close(() => done()))
      if (guardFailures.length) throw new Error(guardFailures.join('\n'))
    },
  }
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const relay = await startRelay({ onStderr: (t) => process.stderr.write(t) })
  console.log(`page: ${relay.pageUrl()}`)
  const stop = () => relay.close().then(() => process.exit(0))
  process.on('SIGINT', stop)
  process.on('SIGTERM', stop)
}
