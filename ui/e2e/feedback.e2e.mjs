// The feedback dialog against the real native core and a stand-in of the
// object-storage service on loopback HTTPS: the screenshot taken on opening,
// a refused and an accepted report, the stored objects, the copied identifier.
import { mkdtemp, rm } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { expect, screenshot, test, waitFor, withRelay } from './harness.mjs'
import { OSS_KEY_ID, OSS_SECRET, pngSize, startOssStandIn } from './oss-stand-in.mjs'
import { emitFrom, repoDir, requests, terminalDimensions, waitForTerminal } from './shell-support.mjs'

async function withFeedbackPage(browser, fn) {
  const oss = await startOssStandIn()
  const home = await mkdtemp(join(tmpdir(), 'studio-e2e-feedback-'))
  try {
    await withRelay({ args: ['--config', oss.configFile], env: { ...oss.env, HOME: home } }, async (relay) => {
      const context = await browser.newContext({ viewport: { width: 1200, height: 820 }, locale: 'zh-CN' })
      await context.grantPermissions(['clipboard-read', 'clipboard-write'])
      await context.addInitScript(() => {
        if (sessionStorage.getItem('seeded')) return
        sessionStorage.setItem('seeded', '1')
        localStorage.setItem('corvanthe_studio_config_v2', JSON.stringify({ piIp: '127.0.0.1' }))
      })
      const page = await context.newPage()
      const errors = []
      page.on('pageerror', (e) => errors.push(`uncaught: ${e.message}`))
      try {
        await page.goto(relay.pageUrl(), { waitUntil: 'load' })
        await waitFor(() => requests(relay).some((r) => r.cmd === 'cmd_check_app_update'), { what: 'the start-up sequence' })
        await fn({ page, relay, oss })
        expect.deepEqual(errors, [])
        // The terminal's own output may show anything a program prints.
        const output = relay.sessions.flatMap((s) => s.lines).filter((l) => JSON.parse(l).event !== 'pty-data')
        const seen = [...output, relay.stderr ?? '', JSON.stringify(oss.requests())].join('\n')
        expect.ok(!seen.includes(OSS_SECRET), 'the access key secret appears in the output')
      } finally {
        await context.close()
      }
    })
  } finally {
    await oss.close()
    await rm(home, { recursive: true, force: true })
  }
}

const dialog = (page) => page.getByTestId('feedback-dialog')

test('feedback: a report with the page screenshot reaches the bucket and its identifier can be copied', async ({ browser }) => {
  await withFeedbackPage(browser, async ({ page, relay, oss }) => {
    await page.getByTestId('open-feedback').click()
    await dialog(page).getByTestId('feedback-shot-attached').waitFor()
    const thumbnail = await page.getByTestId('feedback-thumbnail').locator('img').getAttribute('src')
    expect.match(thumbnail, /^data:image\/png;base64,/)
    await screenshot(page, 'feedback-form-zh-1200x820')

    await page.getByTestId('feedback-description').fill('  第二个臂不动  ')
    await page.getByTestId('feedback-contact').fill('   ')
    await oss.setAnswers({ 'diagnosis.json': 403 })
    await page.getByTestId('feedback-submit').click()
    const error = await page.getByTestId('feedback-error').textContent()
    const refusedKey = oss.requests().at(-1).key
    expect.equal(error, `上传报障数据失败: 请求 OSS 上传失败 (${refusedKey}): ${oss.url(refusedKey)}: status code 403`)
    await screenshot(page, 'feedback-error-zh-1200x820')

    await oss.setAnswers({})
    await page.getByTestId('feedback-submit').click()
    const reportId = (await page.getByTestId('feedback-report-id').textContent()).trim()
    expect.match(reportId, /^report_\d{8}_\d{6}_[0-9a-f]{4}$/)

    // What the page sent, in the declared member order.
    const sent = requests(relay).filter((r) => r.cmd === 'cmd_submit_feedback_report').at(-1).args.payload
    expect.deepEqual(Object.keys(sent), ['description', 'contact', 'client_version', 'os', 'arch', 'system_env',
      'hardware_status', 'terminal_logs', 'console_errors', 'screenshot_base64'])
    expect.equal(sent.description, '第二个臂不动')
    expect.equal(sent.contact, null)
    expect.equal(sent.client_version, '0.2.1')
    expect.equal(sent.os, 'linux')
    expect.equal(sent.hardware_status.piIp, '127.0.0.1')

    // The three objects of the accepted report, each signed as the service checks it.
    const stored = oss.requests().filter((r) => r.key.includes(`/${reportId}/`))
    expect.deepEqual(stored.map((r) => [r.key.split('/').at(-1), r.failure, r.status]), [
      ['screenshot.png', null, 200], ['terminal.log', null, 200], ['diagnosis.json', null, 200]])
    const png = oss.stored(stored[0].key)
    expect.deepEqual(pngSize(png), { width: 1200, height: 820 })
    expect.equal(oss.stored(stored[1].key).toString(), '无控制台输出\n')
    const diagnosis = JSON.parse(oss.stored(stored[2].key).toString())
    expect.equal(diagnosis.description, '第二个臂不动')
    expect.equal(diagnosis.screenshot_url, oss.url(stored[0].key))

    await page.getByTestId('feedback-copy-id').click()
    await waitFor(async () => (await page.evaluate(() => navigator.clipboard.readText())) === reportId, { what: 'the identifier on the clipboard' })
    await dialog(page).locator('svg.lucide-check').waitFor()
    await screenshot(page, 'feedback-success-zh-1200x820')

    // Closed and opened again: the form is back, the description empty.
    await page.getByTestId('feedback-close').click()
    await dialog(page).waitFor({ state: 'hidden' })
    await page.getByTestId('open-feedback').click()
    await page.getByTestId('feedback-submit').waitFor()
    expect.equal(await page.getByTestId('feedback-description').inputValue(), '')
  })
})

test('feedback: views in both languages at the opening and the smallest window size', async ({ browser }) => {
  await withFeedbackPage(browser, async ({ page }) => {
    for (const [lang, size] of [['en', { width: 1200, height: 820 }], ['en', { width: 960, height: 640 }], ['zh', { width: 960, height: 640 }]]) {
      await page.setViewportSize(size)
      const current = await page.evaluate(() => localStorage.getItem('corvanthe_studio_lang_v1') ?? 'zh')
      if (current !== lang) await page.getByTestId('lang-toggle').click()
      await page.getByTestId('open-feedback').click()
      await dialog(page).getByTestId('feedback-shot-attached').waitFor()
      const box = await dialog(page).boundingBox()
      expect.ok(box.y >= 0 && box.y + box.height <= size.height, `dialog within the window: ${JSON.stringify(box)}`)
      const name = `${lang}-${size.width}x${size.height}`
      await screenshot(page, `feedback-form-${name}`)
      await page.getByTestId('feedback-thumbnail').click()
      await page.getByTestId('feedback-preview').locator('img').waitFor()
      await screenshot(page, `feedback-preview-${name}`)
      await page.keyboard.press('Escape')
      await page.getByTestId('feedback-preview').waitFor({ state: 'hidden' })
      expect.ok(await dialog(page).isVisible(), 'the report dialog stays open under the preview')
      await page.getByTestId('feedback-close').click()
      await dialog(page).waitFor({ state: 'hidden' })
    }
  })
})

test('feedback: the dialog is on screen before the capture begins, and the screenshot shows the page as scrolled', async ({ browser }) => {
  await withFeedbackPage(browser, async ({ page }) => {
    await page.setViewportSize({ width: 960, height: 640 })
    // A block at the end of the stage column, scrolled into view: the top of the stage is elsewhere.
    const marker = await page.evaluate(async () => {
      const area = document.querySelector('[data-testid="stage-area"]')
      const block = document.createElement('div')
      block.style.cssText = 'height:160px;background:#ff00ff'
      area.firstElementChild.appendChild(block)
      area.scrollTop = area.scrollHeight
      await new Promise((r) => requestAnimationFrame(r))
      const r = block.getBoundingClientRect()
      return { scrollTop: area.scrollTop, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }
    })
    expect.ok(marker.scrollTop > 100, `the stage scrolled: ${JSON.stringify(marker)}`)

    // In order: the dialog fully shown in a drawn frame, then the renderer's first look at the page.
    await page.evaluate(() => {
      window.__order = []
      const area = document.querySelector('[data-testid="stage-area"]')
      const computed = window.getComputedStyle
      window.getComputedStyle = function (el, ...rest) {
        if (!window.__order.includes('capture') && area.contains(el)) window.__order.push('capture')
        return computed.call(this, el, ...rest)
      }
      const watch = () => {
        const panel = document.querySelector('[data-testid="feedback-dialog"][data-state="open"]')
        const shown = panel && computed(panel).opacity === '1' && panel.getAnimations().length === 0
        if (shown) window.__order.push('shown')
        else requestAnimationFrame(watch)
      }
      requestAnimationFrame(watch)
    })
    await page.getByTestId('open-feedback').click()
    await dialog(page).getByTestId('feedback-shot-attached').waitFor()
    expect.deepEqual(await page.evaluate(() => window.__order), ['shown', 'capture'])

    const src = await page.getByTestId('feedback-thumbnail').locator('img').getAttribute('src')
    const pictured = await page.evaluate(async ({ src, x, y }) => {
      const img = new Image()
      img.src = src
      await img.decode()
      const canvas = document.createElement('canvas')
      canvas.width = img.naturalWidth
      canvas.height = img.naturalHeight
      const ctx = canvas.getContext('2d')
      ctx.drawImage(img, 0, 0)
      return { size: [img.naturalWidth, img.naturalHeight], colour: [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)] }
    }, { src, ...marker })
    expect.deepEqual(pictured, { size: [960, 640], colour: [255, 0, 255] })
    expect.equal(await page.evaluate(() => document.querySelector('[data-testid="stage-area"]').scrollTop), marker.scrollTop)
  })
})

// Narrows the window until the expanded terminal panel is `columns` wide: the
// panel keeps its widest size down to a window of about 700 pixels.
async function sizeTerminalTo(page, columns) {
  const { height } = page.viewportSize()
  await page.setViewportSize({ width: 700, height })
  for (let attempt = 0; attempt < 12; attempt++) {
    await page.waitForTimeout(150)
    const { cols } = await terminalDimensions(page)
    if (cols === columns) return
    const cell = await page.evaluate((n) => document.querySelector('.xterm-screen').getBoundingClientRect().width / n, cols)
    const { width } = page.viewportSize()
    await page.setViewportSize({ width: Math.round(width + (columns - cols + 0.5) * cell), height })
  }
  throw new Error(`the terminal panel did not come to ${columns} columns`)
}

// Every piece of `value` `length` bytes long.
const pieces = (value, length = 8) => Array.from({ length: value.length - length + 1 }, (_, i) => value.slice(i, i + length))

// A text as it reads once line breaks, percent-encoding and JSON's "\/" are undone.
const decoded = (text) =>
  text.replace(/[\r\n]/g, '').replace(/%([0-9a-f]{2})/gi, (_, hex) => String.fromCharCode(parseInt(hex, 16))).replaceAll('\\/', '/')

test('feedback: a key pair the terminal shows, wrapped at every column, encoded or cut, reaches no stored object', async ({ browser }) => {
  await withFeedbackPage(browser, async ({ page, oss }) => {
    await page.getByTestId('terminal-toggle').click()
    await sizeTerminalTo(page, 80)
    await emitFrom(page, 'HardwareDoctor', 'run-command', {
      title: 'leak',
      script: 'python3',
      args: [join(repoDir, 'tests', 'fixtures', 'page', 'print_secret.py'), OSS_SECRET, OSS_KEY_ID, '80'],
      cwd: tmpdir(),
    })
    await waitForTerminal(page, (text) => text.includes('all printed'), 'the fixture to print everything')
    expect.equal((await terminalDimensions(page)).cols, 80)
    await page.getByTestId('terminal-toggle').click()
    await screenshot(page, 'feedback-secret-in-terminal')

    await page.getByTestId('open-feedback').click()
    await dialog(page).getByTestId('feedback-shot-attached').waitFor()
    await page.getByTestId('feedback-submit').click()
    const reportId = (await page.getByTestId('feedback-report-id').textContent()).trim()

    const objects = [...oss.storedObjects()].filter(([key]) => key.includes(`/${reportId}/`))
    expect.deepEqual(objects.map(([key]) => key.split('/').at(-1)).sort(), ['diagnosis.json', 'screenshot.png', 'terminal.log'])
    for (const [key, bytes] of objects) {
      const text = bytes.toString('latin1')
      for (const piece of [...pieces(OSS_SECRET), ...pieces(OSS_KEY_ID)]) {
        expect.ok(!text.includes(piece), `${piece} stands in ${key}:\n${text.slice(0, 20000)}`)
        expect.ok(!decoded(text).includes(piece), `${piece} stands in ${key} once decoded:\n${text.slice(0, 20000)}`)
      }
    }
    // The page handed over the program's own lines, not the panel's rows.
    const log = objects.find(([key]) => key.endsWith('terminal.log'))[1].toString()
    for (let i = 0; i < 200; i++) expect.ok(log.includes(`\n${'.'.repeat(i % 80)}****** ****** #${i}\n`), `stored line ${i} whole:\n${log}`)
  })
})
