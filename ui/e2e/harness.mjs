// Shared helpers for the browser tests (ui/e2e/*.e2e.mjs, run by run.mjs).
//
//   import { test, expect, withRelay, openPage, screenshot, waitFor } from './harness.mjs'
//   test('the header shows the version', async ({ browser }) => {
//     await withRelay({}, async (relay) => {
//       const { page, errors } = await openPage(browser, relay.pageUrl())
//       await page.getByTestId('app-version').waitFor()
//       await screenshot(page, 'version')
//       expect.equal(errors, [])
//     })
//   })
import assert from 'node:assert/strict'
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { transformWithEsbuild } from 'vite'
import { seedLoopbackSettings } from './loopback-guard.mjs'
import { startRelay } from './relay.mjs'

export const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..')
export const screenshotDir = resolve(uiDir, '..', 'test-results', 'e2e')
export const expect = assert

/** Tests registered by the *.e2e.mjs files, in file order. */
export const registered = []

/**
 * Registers a browser test. `fn` gets `{ browser }` (a playwright-core Browser)
 * and must finish within `timeoutMs`.
 */
export function test(name, fn, { timeoutMs = 120000 } = {}) {
  registered.push({ name, fn, timeoutMs })
}

let currentCase = null
/** The runner names the test it runs, for the loopback guard's messages. */
export function setCurrentCase(name) {
  currentCase = name
}

/**
 * Runs `fn(relay)` with a started relay, and always closes it. A request the
 * relay's loopback guard refuses fails the test at once, with the guard's
 * message naming the test and the address.
 */
export async function withRelay(options, fn) {
  let guardFailed
  const refused = new Promise((_, reject) => (guardFailed = reject))
  refused.catch(() => {})
  const relay = await startRelay({ caseName: currentCase, onGuardFailure: (m) => guardFailed(new Error(m)), ...options })
  try {
    return await Promise.race([fn(relay), refused])
  } finally {
    await relay.close()
  }
}

/**
 * Opens `url` in a fresh browser context (its own local storage), whose pages
 * start with `settings` stored (by default the robot host on loopback; null
 * leaves the storage empty, for cases that check the page's own defaults
 * against a relay that answers those calls itself). Uncaught
 * exceptions and unhandled rejections are collected in `errors`, every
 * console.error in `consoleErrors`, console warnings in `warnings`.
 */
export async function openPage(browser, url, { viewport = { width: 1200, height: 820 }, locale = 'zh-CN', settings } = {}) {
  const context = await browser.newContext({ viewport, locale })
  if (settings !== null) await seedLoopbackSettings(context, settings)
  const page = await context.newPage()
  const errors = []
  const consoleErrors = []
  const warnings = []
  page.on('pageerror', (e) => errors.push(`uncaught: ${e.message}`))
  page.on('console', (m) => {
    if (m.type() === 'error') {
      consoleErrors.push(m.text())
      if (/^Uncaught\b/.test(m.text())) errors.push(m.text())
    } else if (m.type() === 'warning') warnings.push(m.text())
  })
  await page.goto(url, { waitUntil: 'load' })
  return { context, page, errors, consoleErrors, warnings }
}

/** Saves a PNG of the page under test-results/e2e/ and returns its path. */
export async function screenshot(page, name, options = {}) {
  await mkdir(screenshotDir, { recursive: true })
  const path = join(screenshotDir, `${name}.png`)
  await page.screenshot({ path, ...options })
  return path
}

/** Polls `probe` until it returns a truthy value and returns it; fails after `timeoutMs`. */
export async function waitFor(probe, { timeoutMs = 30000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs
  let last
  for (;;) {
    try {
      const value = await probe()
      if (value) return value
      last = value
    } catch (e) {
      last = e
    }
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (last: ${last})`)
    await new Promise((r) => setTimeout(r, intervalMs))
  }
}

/** Waits until the element of `selector` shows exactly `text` (after trimming). */
export async function waitForText(page, selector, text, { timeoutMs = 30000 } = {}) {
  await page.waitForFunction(
    ([sel, want]) => document.querySelector(sel)?.textContent?.trim() === want,
    [selector, text],
    { timeout: timeoutMs },
  )
}

/**
 * Writes the page's bridge module as plain JavaScript (bridge.js) into a new
 * temporary folder and returns the folder, for serving at a test-only path
 * (relay option `extraRoots`). A page that imports it gets a bridge of its
 * own, with the transport chosen from the page's address like the app's.
 */
export async function bridgeModuleDir() {
  const file = join(uiDir, 'app', 'bridge.ts')
  const { code } = await transformWithEsbuild(await readFile(file, 'utf8'), file, { loader: 'ts', format: 'esm' })
  const dir = await mkdtemp(join(tmpdir(), 'studio-e2e-'))
  await writeFile(join(dir, 'bridge.js'), code)
  return dir
}
