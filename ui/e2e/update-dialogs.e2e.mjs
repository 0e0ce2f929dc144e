// The update dialog and the settings dialog's update check against the real
// native core and a loopback HTTPS server holding the manifest and the
// installer. The apply call is held back in the browser, so no test ends or
// restarts the native core; it is recorded instead.
import { spawn } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { mkdir, mkdtemp, rename, rm, writeFile } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { expect, screenshot, test, waitFor, withRelay } from './harness.mjs'
import { emitFrom, repoDir, requests } from './shell-support.mjs'

const MANIFEST_PATH = '/studio/releases/latest.json'
const INSTALLER_PATH = '/releases/Corvanthe_Studio_0.3.0_x86_64.run'
const INSTALLER_SIZE = 3 * 1024 * 1024 + 12345

/** The scripted loopback HTTPS server of tests/tools; `setRoutes` rewrites what it serves. */
async function startUpdateServer(dir) {
  const routesFile = join(dir, 'routes.json')
  await writeFile(routesFile, '{}')
  const child = spawn(
    'python3',
    [join(repoDir, 'tests', 'tools', 'loopback_http_server.py'), '--routes', routesFile, '--tls-dir', join(dir, 'tls'), '--log', join(dir, 'requests.jsonl')],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  )
  const first = await new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`update server ended with ${code}`)))
    createInterface({ input: child.stdout }).once('line', resolve)
  })
  const { port, ca_file: caFile } = JSON.parse(first)
  const base = `https://127.0.0.1:${port}`
  return {
    base,
    caFile,
    // Written beside, then renamed: a request meanwhile never reads half a table.
    setRoutes: async (routes) => {
      await writeFile(`${routesFile}.new`, JSON.stringify(routes))
      await rename(`${routesFile}.new`, routesFile)
    },
    close: () => child.stdin.end(),
  }
}

function manifest(base, version) {
  const url = base + INSTALLER_PATH
  return JSON.stringify({
    version,
    notes: '• 新增双臂力反馈遥操作模式\n• 修复串口热插拔后偶发无法重连的问题',
    pub_date: '2026-12-15T09:30:00Z',
    // Whichever key this platform's build looks for, and the fallback address.
    platforms: { 'windows-x86_64': { url }, 'linux-x86_64': { url }, 'linux-x64': { url } },
    url,
  })
}

/**
 * Everything one test needs: the update server, a deployment file pointing the
 * native core at it, a temporary directory for the download, a relay, and a
 * page whose robot host is on loopback. `apply` lists the held-back apply calls.
 */
async function withUpdateSetup(initialVersion, fn, { locale = 'zh-CN', forwardApply = false } = {}) {
  const dir = await mkdtemp(join(tmpdir(), 'studio-update-e2e-'))
  const server = await startUpdateServer(dir)
  try {
    const installer = join(dir, 'installer.run')
    await writeFile(installer, randomBytes(INSTALLER_SIZE))
    // `version` null: no manifest at all (404).
    const serve = (version, installerRoute = { body_file: installer }) =>
      server.setRoutes({
        ...(version === null ? {} : { [MANIFEST_PATH]: { body: manifest(server.base, version) } }),
        [INSTALLER_PATH]: installerRoute,
      })
    await serve(initialVersion)
    const config = join(dir, 'deployment.json')
    await writeFile(config, JSON.stringify({ manifest_url: server.base + MANIFEST_PATH }))
    const downloads = join(dir, 'downloads')
    await mkdir(downloads)

    await withRelay(
      { args: ['--config', config], env: { CORVANTHE_STUDIO_TEST_CA_FILE: server.caFile, TMPDIR: downloads } },
      async (relay) => {
        const context = await browser().newContext({ viewport: { width: 1200, height: 820 }, locale })
        const errors = []
        const apply = []
        try {
          await context.addInitScript(() => {
            // A robot host on loopback: the start-up hardware check probes it.
            if (!localStorage.getItem('corvanthe_studio_config_v2'))
              localStorage.setItem('corvanthe_studio_config_v2', JSON.stringify({ piIp: '127.0.0.1' }))
          })
          await context.routeWebSocket(/\/bridge$/, (ws) => {
            const core = ws.connectToServer()
            ws.onMessage((message) => {
              const request = JSON.parse(message)
              if (request.cmd === 'cmd_apply_update_and_restart') apply.push({ at: Date.now(), args: request.args })
              if (request.cmd !== 'cmd_apply_update_and_restart' || forwardApply) core.send(message)
            })
          })
          const page = await context.newPage()
          page.on('pageerror', (e) => errors.push(`uncaught: ${e.message}`))
          await page.goto(relay.pageUrl(), { waitUntil: 'load' })
          await fn({ page, relay, serve, apply, downloads, base: server.base })
          expect.deepEqual(errors, [])
        } finally {
          await context.close()
        }
      },
    )
  } finally {
    server.close()
    await rm(dir, { recursive: true, force: true })
  }
}

// The harness hands each test its browser; the setup above reaches it through here.
let currentBrowser = null
const browser = () => currentBrowser
const updateTest = (name, fn) =>
  test(name, async ({ browser: b }) => {
    currentBrowser = b
    await fn()
  })

const phase = (page) => page.getByTestId('update-dialog').getAttribute('data-phase')
const text = async (page, id) => ((await page.getByTestId(id).textContent()) ?? '').replace(/\s+/g, ' ').trim()

updateTest('update dialog: the start-up check opens the update dialog; the download shows its progress and the update is applied three seconds after it ends', () =>
  withUpdateSetup('0.3.0', async ({ page, relay, apply, downloads }) => {
    await page.getByTestId('update-dialog').waitFor()
    expect.equal(await text(page, 'update-latest'), 'v0.3.0')
    expect.equal(await text(page, 'update-current'), '当前版本 v0.2.1')
    expect.equal(await text(page, 'update-date'), '2026-12-15')
    expect.equal(await page.getByTestId('update-notes').textContent(), '• 新增双臂力反馈遥操作模式\n• 修复串口热插拔后偶发无法重连的问题')
    await page.waitForTimeout(300)
    await screenshot(page, 'update-found')

    // Every progress event the page hears, to check the bar went through the middle.
    await page.evaluate(() => {
      window.__percents = []
      new MutationObserver(() => {
        const el = document.querySelector('[data-testid="update-percent"]')
        if (el) window.__percents.push(el.textContent.trim())
      }).observe(document.body, { subtree: true, childList: true, characterData: true })
    })
    await page.getByTestId('update-download').click()
    await waitFor(async () => (await phase(page)) === 'finished', { what: 'the download to finish' })
    const finishedAt = Date.now()
    expect.match(await text(page, 'update-countdown-line'), /^将在 [1-3] 秒后自动重启生效$/)
    await screenshot(page, 'update-finished')

    const download = requests(relay).find((r) => r.cmd === 'cmd_download_and_install_update')
    expect.deepEqual(download.args, { downloadUrl: download.args.downloadUrl, filename: null })
    expect.ok(download.args.downloadUrl.endsWith(INSTALLER_PATH))
    const percents = await page.evaluate(() => window.__percents)
    expect.ok(percents.some((p) => p !== '0%' && p !== '100%'), `progress in between: ${percents.join(' ')}`)

    await waitFor(() => apply.length > 0, { what: 'the update to be applied', timeoutMs: 10000 })
    const waited = apply[0].at - finishedAt
    expect.ok(waited > 1500 && waited < 4500, `applied ${waited} ms after the finished event`)
    // The core downloads into a folder of this user's own within its temporary folder.
    const ownFolder = `corvanthe-studio-updates-${process.getuid()}`
    expect.deepEqual(apply[0].args, { filePath: join(downloads, ownFolder, 'Corvanthe_Studio_0.3.0_x86_64.run') })
    await page.waitForTimeout(1500)
    expect.equal(apply.length, 1)
  }),
)

updateTest('update dialog: a failed download shows its error and Retry downloads again', () =>
  withUpdateSetup('0.3.0', async ({ page, serve, apply }) => {
    await serve('0.3.0', { status: 404, body: 'gone' })
    await page.getByTestId('update-dialog').waitFor()
    await page.getByTestId('update-download').click()
    await waitFor(async () => (await phase(page)) === 'error', { what: 'the error phase' })
    expect.match(await text(page, 'update-error-text'), /^下载连接失败: .*status code 404/)
    await screenshot(page, 'update-error')

    await serve('0.3.0')
    await page.getByTestId('update-retry').click()
    await waitFor(async () => (await phase(page)) === 'finished', { what: 'the second download to finish' })
    // Later stops the countdown: nothing is applied.
    await page.getByTestId('update-later').click()
    await page.getByTestId('update-dialog').waitFor({ state: 'hidden' })
    await page.waitForTimeout(4000)
    expect.deepEqual(apply, [])
  }),
)

updateTest('update dialog: while a program runs the countdown asks before it ends it; declined, Restart Now asks again', () =>
  withUpdateSetup('0.3.0', async ({ page, apply }) => {
    await page.getByTestId('update-dialog').waitFor()
    await emitFrom(page, 'HardwareDoctor', 'run-command', { title: '一键配置算法环境 (uv sync & dependencies)', script: '/bin/sh', args: ['-c', 'echo syncing; sleep 600'] })
    await waitFor(async () => (await text(page, 'terminal-badge')).includes('一键配置算法环境'), { what: 'the program running' })
    await page.getByTestId('update-download').click()
    await waitFor(async () => (await phase(page)) === 'finished', { what: 'the download to finish' })
    // Sent to the background: the question still comes when the countdown runs out.
    await page.getByTestId('update-dialog').locator('button', { hasText: 'Close' }).click()
    const question = page.getByTestId('replace-run-dialog')
    await question.waitFor({ timeout: 10000 })
    expect.equal(await question.getAttribute('data-reason'), 'update')
    expect.equal(await text(page, 'replace-run-text'), '「一键配置算法环境 (uv sync & dependencies)」正在运行。重启安装新版本会立即结束它，未保存的进度将丢失。')
    await screenshot(page, 'update-asks-running')
    await page.getByTestId('replace-run-cancel').click()
    await question.waitFor({ state: 'hidden' })
    expect.deepEqual(apply, [])
    expect.ok((await text(page, 'terminal-badge')).includes('一键配置算法环境'), 'the program goes on')

    // The installer is kept: reopened, the dialog offers Restart Now, which asks again.
    await page.getByTestId('open-settings').click()
    await page.getByTestId('settings-check-update').click()
    await page.getByTestId('update-dialog').waitFor()
    expect.equal(await phase(page), 'finished')
    expect.equal(await text(page, 'update-countdown-line'), '点击下方按钮立即重启应用')
    await page.getByTestId('update-restart').click()
    await question.waitFor()
    await page.getByTestId('replace-run-confirm').click()
    await waitFor(() => apply.length > 0, { what: 'the update to be applied' })
    expect.ok(apply[0].args.filePath.endsWith('Corvanthe_Studio_0.3.0_x86_64.run'), JSON.stringify(apply[0].args))
  }),
)

updateTest('update dialog: an installer that fails its check shows the failure with Retry, and the program keeps running', () =>
  withUpdateSetup(
    '0.3.0',
    async ({ page, apply }) => {
      // The manifest carries no signature: the downloaded installer cannot pass the check.
      await page.getByTestId('update-dialog').waitFor()
      await page.getByTestId('update-download').click()
      await waitFor(async () => (await phase(page)) === 'finished', { what: 'the download to finish' })
      await waitFor(async () => (await phase(page)) === 'error', { what: 'the refused apply', timeoutMs: 10000 })
      expect.equal(apply.length, 1)
      // The core's own refusal, not a lost connection to a core that restarted.
      expect.match(await text(page, 'update-error-text'), /^重启应用失败: .*(校验|signature)/)
      await page.getByTestId('update-retry').waitFor()
      await page.waitForTimeout(300)
      await screenshot(page, 'update-installer-refused')
      // The same core answers: Retry downloads again.
      await page.getByTestId('update-retry').click()
      await waitFor(async () => (await phase(page)) !== 'error', { what: 'the second download' })
    },
    { forwardApply: true },
  ),
)

updateTest("update dialog: the settings dialog's check: up to date, failing, then an update that swaps the dialogs", () =>
  withUpdateSetup(
    '0.2.1',
    async ({ page, relay, serve }) => {
      // The silent start-up check found nothing and showed nothing.
      await waitFor(() => requests(relay).some((r) => r.cmd === 'cmd_check_app_update'), { what: 'the start-up check' })
      await page.waitForTimeout(500)
      expect.equal(await page.getByTestId('update-dialog').isVisible(), false)

      await page.getByTestId('open-settings').click()
      const line = page.getByTestId('settings-update-status')
      await page.getByTestId('settings-check-update').click()
      await line.waitFor()
      expect.equal(await line.getAttribute('data-status'), 'up-to-date')
      expect.equal(await text(page, 'settings-update-status'), "You're up to date (v0.2.1)")

      await serve(null)
      await page.getByTestId('settings-check-update').click()
      await waitFor(async () => (await line.getAttribute('data-status')) === 'error', { what: 'the rose line' })
      expect.match(await text(page, 'settings-update-status'), /^检查更新失败: https:\/\/127\.0\.0\.1:\d+\/studio\/releases\/latest\.json: status code 404$/)
      await screenshot(page, 'settings-check-error')

      await serve('0.3.0')
      await page.getByTestId('settings-check-update').click()
      await page.getByTestId('update-dialog').waitFor()
      await page.getByTestId('settings-dialog').waitFor({ state: 'hidden' })
      expect.equal(await text(page, 'update-latest'), 'v0.3.0')
      await page.getByTestId('update-later').click()
      await page.getByTestId('open-settings').click()
      expect.equal(await line.getAttribute('data-status'), 'has-update')
      expect.equal(await text(page, 'settings-update-status'), 'Update available v0.3.0')
    },
    { locale: 'en-US' },
  ),
)
