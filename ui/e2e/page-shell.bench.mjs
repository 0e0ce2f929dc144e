// Figures for the page shell, run on demand (needs a built ui/dist and studio-bridge):
//   node e2e/page-shell.bench.mjs      (runs itself again where only loopback exists)
// 1. page script and style sizes, plain and Brotli (quality 11, as the program embeds them);
// 2. time from navigation to the shell's first drawing in headless Chromium, against a
//    static page with the same header served the same way;
// 3. pty-data rendering throughput in the terminal panel while a program floods output,
//    against studio-bridge's own delivery of the same output without a page.
import { spawn } from 'node:child_process'
import { mkdtemp, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { brotliCompressSync, constants } from 'node:zlib'
import { chromium } from 'playwright-core'
import { rerunLoopbackOnly, seedLoopbackSettings } from './loopback-guard.mjs'
import { defaultBridgePath, defaultDistDir, startRelay } from './relay.mjs'
import { emitFrom, probe } from './shell-support.mjs'

rerunLoopbackOnly()

const FLOOD_BYTES = Number(process.env.FLOOD_BYTES || 16 * 1024 * 1024)
const RUNS = Number(process.env.RUNS || 15)
const chromiumFlags = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-quic',
]
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const kib = (n) => `${(n / 1024).toFixed(1)} KiB`
const mibps = (n) => `${(n / 1024 / 1024).toFixed(2)} MiB/s`

async function sizes() {
  const dir = join(defaultDistDir(), 'assets')
  const rows = []
  for (const name of (await readdir(dir)).filter((f) => /\.(js|css)$/.test(f)).sort()) {
    const data = await readFile(join(dir, name))
    const br = brotliCompressSync(data, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: data.length } })
    rows.push({ name, plain: data.length, brotli: br.length })
  }
  console.log('page files (plain / Brotli q11):')
  for (const r of rows) console.log(`  ${r.name.padEnd(28)} ${kib(r.plain).padStart(11)} ${kib(r.brotli).padStart(11)}`)
  const sum = (kind, key) => rows.filter((r) => r.name.endsWith(kind)).reduce((a, r) => a + r[key], 0)
  console.log(`  scripts total ${kib(sum('.js', 'plain'))} / ${kib(sum('.js', 'brotli'))}; style ${kib(sum('.css', 'plain'))} / ${kib(sum('.css', 'brotli'))}`)
}

// Records when the shell's root element is first in the document and the frame after it drew.
const firstDrawingProbe = `
  window.__firstDrawing = new Promise((done) => {
    const seen = () => document.getElementById('studio-app-root') || document.getElementById('static-root')
    const check = () => {
      if (!seen()) return false
      const inserted = performance.now()
      requestAnimationFrame(() => setTimeout(() => done({ inserted, drawn: performance.now() }), 0))
      return true
    }
    new MutationObserver((_, obs) => { if (check()) obs.disconnect() }).observe(document, { childList: true, subtree: true })
  })`

async function firstDrawing(browser, relay, staticUrl) {
  const measure = async (url) => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 820 } })
    await seedLoopbackSettings(context)
    await context.addInitScript(firstDrawingProbe)
    const page = await context.newPage()
    await page.goto(url)
    const t = await page.evaluate(async () => {
      const d = await window.__firstDrawing
      const fcp = await new Promise((resolve) => {
        new PerformanceObserver((list) => {
          const entry = list.getEntriesByName('first-contentful-paint')[0]
          if (entry) resolve(entry.startTime)
        }).observe({ type: 'paint', buffered: true })
        setTimeout(() => resolve(NaN), 3000)
      })
      return { ...d, fcp }
    })
    await context.close()
    return t
  }
  const shell = []
  const baseline = []
  for (let i = 0; i < RUNS; i++) {
    shell.push(await measure(relay.pageUrl()))
    baseline.push(await measure(staticUrl))
  }
  const m = (xs, k) => median(xs.map((x) => x[k]))
  console.log(`first drawing (median of ${RUNS}, ms from navigation start):`)
  console.log(`  shell: root in document ${m(shell, 'inserted').toFixed(1)}, frame drawn ${m(shell, 'drawn').toFixed(1)}, first contentful paint ${m(shell, 'fcp').toFixed(1)}`)
  console.log(`  static page with the same header: frame drawn ${m(baseline, 'drawn').toFixed(1)}, first contentful paint ${m(baseline, 'fcp').toFixed(1)}`)
  console.log(`  ratio shell / static (frame drawn): ${(m(shell, 'drawn') / m(baseline, 'drawn')).toFixed(2)}`)
}

// studio-bridge alone: bytes of pty-data per second from the first event to pty-exit.
async function nativeDelivery(cwd) {
  const child = spawn(defaultBridgePath(), [], { stdio: ['pipe', 'pipe', 'inherit'] })
  child.stdout.setEncoding('utf8')
  let partial = ''
  let bytes = 0
  let first = 0
  const done = new Promise((resolve) => {
    child.stdout.on('data', (chunk) => {
      const lines = (partial + chunk).split('\n')
      partial = lines.pop()
      for (const line of lines) {
        const msg = JSON.parse(line)
        if (msg.event === 'pty-data') {
          if (!first) first = performance.now()
          bytes += Buffer.byteLength(msg.payload)
        } else if (msg.event === 'pty-exit') resolve(performance.now())
      }
    })
  })
  child.stdin.write(JSON.stringify({ id: 1, cmd: 'pty_spawn', args: { command: probe, args: ['flood', String(FLOOD_BYTES)], cwd, rows: 24, cols: 100 } }) + '\n')
  const end = await done
  child.stdin.end()
  await new Promise((r) => child.once('exit', r))
  return { bytes, seconds: (end - first) / 1000 }
}

// Counts pty-data frames as they reach the page, before the page handles them.
const frameCounter = `
  window.__pty = { bytes: 0, first: 0, last: 0 }
  const utf8Length = (s) => {
    let n = 0
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i)
      n += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c < 0xdc00 ? (i++, 4) : 3
    }
    return n
  }
  const NativeSocket = window.WebSocket
  window.WebSocket = class extends NativeSocket {
    constructor(...a) {
      super(...a)
      this.addEventListener('message', (e) => {
        if (typeof e.data === 'string' && e.data.startsWith('{"event":"pty-data"')) {
          const now = performance.now()
          if (!window.__pty.first) window.__pty.first = now
          window.__pty.last = now
          window.__pty.bytes += utf8Length(JSON.parse(e.data).payload)
        }
      })
    }
  }`

// Runs in the page: whether the terminal panel's text holds the green end line yet.
const terminalProbe = `(() => {
  const root = document.getElementById('app')._vnode.component
  let pane = null
  const visit = (v) => {
    if (pane || !v || typeof v !== 'object') return
    if (v.component) { if (v.component.type.__name === 'TerminalPane') { pane = v.component; return } visit(v.component.subTree) }
    if (Array.isArray(v.children)) v.children.forEach(visit)
  }
  visit(root.subTree)
  const text = pane.exposed.getTerminalLogs()
  return { done: text.includes('flood done') && text.includes('✔ ['), now: performance.now() }
})()`

async function panelThroughput(browser, relay, cwd) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 820 } })
  await seedLoopbackSettings(context)
  await context.addInitScript(frameCounter)
  const page = await context.newPage()
  page.on('crash', () => console.log('  the page crashed'))
  page.on('console', (m) => m.type() === 'error' && console.log('  page console:', m.text()))
  await page.goto(relay.pageUrl())
  await page.getByTestId('stage-nav').waitFor()
  await emitFrom(page, 'HardwareDoctor', 'run-command', { title: 'flood', script: probe, args: ['flood', String(FLOOD_BYTES)], cwd })
  // The end line is written after every byte of output, so once the widget holds it, it has taken all of it.
  let drawnAt = 0
  for (;;) {
    const state = await page.evaluate(terminalProbe)
    if (state.done) {
      drawnAt = state.now
      break
    }
    await new Promise((r) => setTimeout(r, 100))
  }
  const pty = await page.evaluate(() => window.__pty)
  await context.close()
  return { bytes: pty.bytes, arrival: (pty.last - pty.first) / 1000, drawn: (drawnAt - pty.first) / 1000 }
}

const dist = defaultDistDir()
await stat(join(dist, 'index.html'))
await sizes()

const staticDir = await mkdtemp(join(tmpdir(), 'studio-bench-'))
await writeFile(
  join(staticDir, 'static.html'),
  `<!doctype html><html><head><meta charset="UTF-8"><title>static</title></head><body style="margin:0;font-family:sans-serif">
   <div id="static-root"><header style="height:64px;border-bottom:1px solid #e2e8f0;display:flex;align-items:center;padding:0 20px">
   <img src="/logo.png" style="height:32px"><b style="margin-left:12px">Corvanthe 2 Pro 助手</b></header></div></body></html>`,
)
const relay = await startRelay({ extraRoots: { '/__bench/': staticDir } })
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: chromiumFlags, headless: true })
try {
  await firstDrawing(browser, relay, `${relay.httpUrl}/__bench/static.html`)
  const native = await nativeDelivery(staticDir)
  const panel = await panelThroughput(browser, relay, staticDir)
  console.log(`pty-data throughput, ${kib(FLOOD_BYTES)} flood:`)
  console.log(`  native delivery (studio-bridge alone): ${mibps(native.bytes / native.seconds)} (${native.bytes} bytes in ${native.seconds.toFixed(2)} s)`)
  console.log(`  arriving at the page through the relay: ${mibps(panel.bytes / panel.arrival)}`)
  console.log(`  written into the terminal panel and drawn: ${mibps(panel.bytes / panel.drawn)} (${panel.bytes} bytes in ${panel.drawn.toFixed(2)} s)`)
  console.log(`  ratio panel / native: ${((panel.bytes / panel.drawn) / (native.bytes / native.seconds)).toFixed(2)}`)
} finally {
  await browser.close()
  await relay.close()
  await rm(staticDir, { recursive: true, force: true })
}
