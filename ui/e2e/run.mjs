// Runs every browser test (ui/e2e/*.e2e.mjs) in headless Chromium against the
// built page and the real native core, and ends with "N passed, N failed".
//   node e2e/run.mjs [name-filter]
// Rebuilds ui/dist first when a page source is newer than it, then tests a
// snapshot of it, so a build started meanwhile (another run, the native build)
// cannot pull files from under the browser.
import { spawnSync } from 'node:child_process'
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, relative } from 'node:path'
import { pathToFileURL } from 'node:url'
import { chromium } from 'playwright-core'
import { registered, setCurrentCase, uiDir } from './harness.mjs'
import { defaultBridgePath, defaultDistDir } from './relay.mjs'

const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium'
const chromiumFlags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
]

function fail(message) {
  console.error(`e2e: ${message}`)
  console.log('0 passed, 1 failed')
  process.exit(1)
}

// The newest modification time among the page's sources (not tests, not outputs).
function newestSource(dir) {
  let newest = 0
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (['node_modules', 'dist', 'e2e'].includes(entry.name) || entry.name.startsWith('.')) continue
    const path = join(dir, entry.name)
    if (entry.isDirectory()) newest = Math.max(newest, newestSource(path))
    else if (!/\.test\.ts$/.test(entry.name)) newest = Math.max(newest, statSync(path).mtimeMs)
  }
  return newest
}

const bridgePath = defaultBridgePath()
if (!existsSync(bridgePath)) fail(`studio-bridge not found at ${bridgePath}; build the native core first (cmake --build --preset release) or set STUDIO_BRIDGE`)
if (!existsSync(chromiumPath)) fail(`Chromium not found at ${chromiumPath}; install it (scripts/setup.sh) or set CHROMIUM`)

// One build at a time among concurrent runs; a lock older than ten minutes is left over from a killed run.
const lockDir = join(uiDir, 'node_modules', '.cache', 'studio-e2e-build.lock')
let holdingLock = false
process.on('exit', () => holdingLock && rmSync(lockDir, { recursive: true, force: true }))
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(130))
async function underBuildLock(fn) {
  mkdirSync(dirname(lockDir), { recursive: true })
  for (;;) {
    try {
      mkdirSync(lockDir)
      holdingLock = true
      break
    } catch (e) {
      if (e.code !== 'EEXIST') throw e
      try {
        if (Date.now() - statSync(lockDir).mtimeMs > 600000) rmSync(lockDir, { recursive: true, force: true })
      } catch {}
      await new Promise((r) => setTimeout(r, 250))
    }
  }
  try {
    return fn()
  } finally {
    rmSync(lockDir, { recursive: true, force: true })
    holdingLock = false
  }
}

const dist = defaultDistDir()
const snapshot = await underBuildLock(() => {
  const distIndex = join(dist, 'index.html')
  if (!existsSync(distIndex) || statSync(distIndex).mtimeMs < newestSource(uiDir)) {
    console.log('e2e: the built page is missing or older than its sources; running npm run build')
    const build = spawnSync('npm', ['run', 'build'], { cwd: uiDir, stdio: 'inherit' })
    if (build.status !== 0) fail('npm run build failed')
  }
  const copy = mkdtempSync(join(tmpdir(), 'studio-e2e-dist-'))
  cpSync(dist, copy, { recursive: true })
  return copy
})
process.env.STUDIO_E2E_DIST = snapshot
process.on('exit', () => rmSync(snapshot, { recursive: true, force: true }))

const files = readdirSync(join(uiDir, 'e2e'))
  .filter((f) => f.endsWith('.e2e.mjs'))
  .sort()
let failed = 0
for (const file of files) {
  try {
    await import(pathToFileURL(join(uiDir, 'e2e', file)).href)
  } catch (e) {
    failed++
    console.log(`FAIL loading ${file}`)
    console.log(String(e?.stack ?? e).replace(/^/gm, '     '))
  }
}

const filter = process.argv[2]
const tests = registered.filter((t) => !filter || t.name.includes(filter))
if (tests.length === 0) fail(`no browser tests found${filter ? ` matching "${filter}"` : ''}`)

let browser
try {
  browser = await chromium.launch({ executablePath: chromiumPath, args: chromiumFlags, headless: true })
} catch (e) {
  fail(`cannot start ${chromiumPath}: ${e?.message ?? e}`)
}
let passed = 0
for (const { name, fn, timeoutMs } of tests) {
  const started = Date.now()
  let timer
  setCurrentCase(name)
  try {
    await Promise.race([
      fn({ browser }),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`timed out after ${timeoutMs} ms`)), timeoutMs)
      }),
    ])
    passed++
    console.log(`ok   ${name} (${Date.now() - started} ms)`)
  } catch (e) {
    failed++
    console.log(`FAIL ${name} (${Date.now() - started} ms)`)
    console.log(String(e?.stack ?? e).replace(/^/gm, '     '))
  } finally {
    clearTimeout(timer)
  }
}
await browser.close()
console.log(`screenshots: ${relative(process.cwd(), join(uiDir, '..', 'test-results', 'e2e')) || '.'}`)
console.log(`${passed} passed, ${failed} failed`)
process.exit(failed === 0 ? 0 : 1)
