// Test-only: serves the widget gallery with Vite and saves screenshots of it in
// headless Chromium (test-results/e2e/widget-gallery-*.png). Not part of the
// browser test run; start it by hand with `node e2e/widget-gallery.mjs`.
import { mkdir } from 'node:fs/promises'
import { join } from 'node:path'
import { createServer } from 'vite'
import { chromium } from 'playwright-core'
import { screenshotDir, uiDir } from './harness.mjs'

const server = await createServer({ root: uiDir, configFile: join(uiDir, 'vite.config.ts'), server: { host: '127.0.0.1', port: 0 }, logLevel: 'warn' })
await server.listen()
const { port } = server.httpServer.address()
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-quic'],
})
try {
  await mkdir(screenshotDir, { recursive: true })
  for (const [name, locale] of [['zh', 'zh-CN'], ['en', 'en-US']]) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 1100 }, locale })
    const page = await context.newPage()
    page.on('pageerror', (e) => console.error('page error:', e.message))
    page.on('console', (m) => m.type() === 'error' && console.error('console:', m.text()))
    await page.goto(`http://127.0.0.1:${port}/e2e/gallery/index.html`, { waitUntil: 'networkidle' })
    await page.getByRole('dialog').waitFor()
    // the preview's button lies outside the dialog, so pressing it closes the dialog
    await page.getByText('查看底层执行命令').click()
    await page.getByTestId('open-dialog').click()
    await page.getByRole('dialog').waitFor()
    await page.waitForTimeout(400)
    const path = join(screenshotDir, `widget-gallery-${name}.png`)
    await page.screenshot({ path })
    console.log(path)
    // close by a press outside, and show the page behind is still usable
    await page.mouse.click(40, 40)
    await page.waitForTimeout(400)
    console.log(name, 'dialog visible after outside press:', await page.getByRole('dialog').isVisible(), 'closes:', await page.getByTestId('closes').textContent())
    await context.close()
  }
} finally {
  await browser.close()
  await server.close()
}
