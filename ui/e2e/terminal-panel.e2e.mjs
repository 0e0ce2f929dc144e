// The terminal panel as an operator works it: scrolled back in a long output,
// it shows the newest output again when a run begins, after Clear, when it is
// expanded and when it is maximised.
import { rm } from 'node:fs/promises'
import { expect, openPage, screenshot, test, waitFor, withRelay } from './harness.mjs'
import { emitFrom, isCollapsed, makeWorkspace, panel, requests, terminalLogs } from './shell-support.mjs'

// Prints `count` numbered lines with `prefix`, then one batch of 50 lines per
// line read (an Enter on the page): prefix-b1-1 to prefix-b1-50, then prefix-b2-...
const batches = (prefix, count) =>
  `seq 1 ${count} | sed s/^/${prefix}-/; i=0; while read l; do i=$((i+1)); seq 1 50 | sed "s/^/${prefix}-b$i-/"; done`

const visibleRows = (page) =>
  page.evaluate(() => [...document.querySelectorAll('.xterm-rows > div')].map((d) => d.textContent.trimEnd()).filter(Boolean))

async function waitUntilShown(page, line, what) {
  let last = []
  try {
    await waitFor(async () => (last = await visibleRows(page)).includes(line), { what, timeoutMs: 15000 })
  } catch (e) {
    throw new Error(`${e.message}\n--- on screen ---\n${last.join('\n')}\n---`)
  }
}

async function waitForLogs(page, line) {
  await waitFor(async () => (await terminalLogs(page)).split('\n').includes(line), { what: `${line} in the terminal` })
}

// Scrolls the widget back with the mouse wheel until `line` is no longer on screen.
async function scrollBack(page, line) {
  const box = await page.locator('.xterm-screen').boundingBox()
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
  await waitFor(
    async () => {
      await page.mouse.wheel(0, -400)
      return !(await visibleRows(page)).includes(line)
    },
    { what: `the terminal scrolled back from ${line}` },
  )
}

async function pressEnter(page) {
  await page.locator('[data-testid="stage-area"] h2').first().click()
  await page.keyboard.press('Enter')
}

test('scrolled back, the terminal shows the newest output again on a new run, after Clear, when expanded and maximised', async ({ browser }) => {
  const ws = await makeWorkspace()
  try {
    await withRelay({ env: ws.env }, async (relay) => {
      const { page, context, errors, consoleErrors } = await openPage(browser, relay.pageUrl())
      try {
        await waitFor(() => requests(relay).some((r) => r.cmd === 'cmd_check_app_update'), { what: 'the start-up sequence' })
        await page.locator('.xterm-screen').waitFor({ state: 'attached' })
        const run = (title, prefix) =>
          emitFrom(page, 'HardwareDoctor', 'run-command', { title, script: 'sh', args: ['-c', batches(prefix, 300)] })

        await run('first', 'old')
        await waitUntilShown(page, 'old-300', 'the first run following its output')

        // Clear while scrolled back: what comes next is shown as it comes.
        await scrollBack(page, 'old-300')
        await page.getByRole('button', { name: '清屏' }).click()
        await pressEnter(page)
        await waitForLogs(page, 'old-b1-50')
        await waitUntilShown(page, 'old-b1-50', 'the output after Clear')

        // A new run while scrolled back: its output is shown.
        await scrollBack(page, 'old-b1-50')
        await run('second', 'fresh')
        await waitForLogs(page, 'fresh-300')
        await waitUntilShown(page, 'fresh-300', 'the new run following its output')

        // Output that came while collapsed is shown on expanding.
        await scrollBack(page, 'fresh-300')
        await page.getByTestId('terminal-toggle').click()
        await waitFor(() => isCollapsed(page), { what: 'the panel collapsed' })
        await pressEnter(page)
        await waitForLogs(page, 'fresh-b1-50')
        await page.getByTestId('terminal-toggle').click()
        await waitUntilShown(page, 'fresh-b1-50', 'the output that came while collapsed')
        await screenshot(page, 'terminal-follows-output')

        // Maximised while scrolled back: the newest output fills the panel.
        await scrollBack(page, 'fresh-b1-50')
        await page.getByTestId('terminal-fullscreen').click()
        await waitFor(async () => (await panel(page).getAttribute('data-fullscreen')) === 'true', { what: 'the panel maximised' })
        await waitUntilShown(page, 'fresh-b1-50', 'the newest output in the maximised panel')
        await screenshot(page, 'terminal-maximised-newest')

        await page.getByTestId('terminal-stop').click()
        await waitFor(async () => (await page.getByTestId('terminal-badge').textContent()).trim() === '空闲待命', { what: 'idle' })
        expect.deepEqual(errors, [])
        expect.deepEqual(consoleErrors, [])
      } finally {
        await context.close()
      }
    })
  } finally {
    await rm(ws.home, { recursive: true, force: true })
  }
})
