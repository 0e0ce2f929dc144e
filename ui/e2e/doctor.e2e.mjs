// The hardware doctor against the real native core: serial ports that come and
// go between scans (recheck, reassignment, swap, binding by unplugging, a scan
// that fails), and the fix-up runs (git clone and pull against a local origin,
// the uv installer through curl from a loopback HTTPS server, environment
// set-up with the uv it installed), after each of which the cards follow
// what the real checks find.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { expect, screenshot, test, waitFor, withRelay } from './harness.mjs'
import { buildPage, makeOriginRepository, makeTtyTree, startInstallerServer, writeLoopbackConfig } from './doctor-support.mjs'
import { makeWorkspace, requests, terminalLogs } from './shell-support.mjs'

const ROBOT_HOST = '127.0.0.1'

/** Opens the page with loopback settings and the doctor's status view already chosen. */
async function openDoctor(browser, relay, { locale = 'zh-CN' } = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 820 }, locale })
  await context.addInitScript((host) => {
    if (localStorage.getItem('corvanthe_studio_config_v2') === null) {
      localStorage.setItem('corvanthe_studio_config_v2', JSON.stringify({ piIp: host }))
      localStorage.setItem('corvanthe_hw_viewstep_v1', '2')
    }
  }, ROBOT_HOST)
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(e.message))
  await page.goto(relay.pageUrl(), { waitUntil: 'load' })
  await page.getByTestId('doctor-status').waitFor()
  return { context, page, errors }
}

const text = async (page, id) => ((await page.getByTestId(id).textContent()) ?? '').trim()
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('corvanthe_studio_config_v2')))
const ports = async (page) => {
  const c = await stored(page)
  return [c.leftMasterPort, c.rightMasterPort]
}
const scans = (relay) => requests(relay).filter((r) => r.cmd === 'cmd_scan_serial_ports').length
// The stored pair is written after the screen changes: wait for it.
const portsBecome = (page, want) =>
  waitFor(async () => JSON.stringify(await ports(page)) === JSON.stringify(want), { what: `the stored ports ${want.join(', ')}` })

// Waits until `id` shows `want` (a string: contains; a RegExp: matches).
async function waitText(page, id, want, what = `${id} to show ${want}`) {
  let last = ''
  try {
    await waitFor(
      async () => {
        last = await text(page, id)
        return typeof want === 'string' ? last.includes(want) : want.test(last)
      },
      { what, timeoutMs: 60000 },
    )
  } catch (e) {
    throw new Error(`${e.message}; it shows "${last}"`)
  }
}

async function settled(page, relay, scansBefore) {
  await waitFor(() => scans(relay) > scansBefore, { what: 'a port scan' })
  await waitFor(async () => !(await page.getByTestId('doctor-recheck').isDisabled()), { what: 'the checks to end' })
}

test('serial ports: recheck, reassignment, swap, binding by unplugging and a failed scan', async ({ browser }) => {
  const ws = await makeWorkspace()
  const tty = makeTtyTree(join(ws.home, 'sys'))
  tty.addUart('ttyS0')
  tty.plugUsb('ttyUSB0')
  tty.plugUsb('ttyUSB1')
  try {
    const args = ['--config', writeLoopbackConfig(ws.home)]
    await withRelay({ env: { ...ws.env, CORVANTHE_STUDIO_TEST_TTY_DIR: tty.dir }, args }, async (relay) => {
      const { page, context, errors } = await openDoctor(browser, relay)
      try {
        // Only the USB ports are listed, and start-up took them for the arms.
        await waitText(page, 'doctor-port-count', '已扫到 2 个串口')
        await waitText(page, 'doctor-arms-badge', '已就绪')
        await portsBecome(page, ['/dev/ttyUSB0', '/dev/ttyUSB1'])
        await waitText(page, 'doctor-port-labels', '左: ttyUSB0 / 右: ttyUSB1')
        await page.getByTestId('doctor-manual-toggle').click()
        const chips = ['/dev/ttyUSB0', '/dev/ttyUSB1']
        await waitFor(async () => JSON.stringify(await page.getByTestId('doctor-port-chip').allTextContents()) === JSON.stringify(chips), {
          what: `the port chips ${chips.join(', ')}`,
        })

        // Typing a port: each keystroke stores it and checks the hardware again.
        let hw = requests(relay).filter((r) => r.cmd === 'cmd_get_hardware_status').length
        await page.getByTestId('doctor-field-rightMasterPort').fill('/dev/ttyUSB0')
        await waitText(page, 'doctor-arms-badge', '未就绪') // the same port twice
        await waitFor(() => requests(relay).filter((r) => r.cmd === 'cmd_get_hardware_status').length > hw, { what: 'a hardware check' })
        await portsBecome(page, ['/dev/ttyUSB0', '/dev/ttyUSB0'])

        // Recheck: both checks, the environment once more, and a scan that
        // replaces a pair naming one port twice.
        const before = requests(relay).length
        let n = scans(relay)
        await page.getByTestId('doctor-recheck').click()
        await settled(page, relay, n)
        const asked = requests(relay).slice(before).map((r) => r.cmd)
        expect.equal(asked.filter((c) => c === 'cmd_check_software_env').length >= 2, true, asked.join(' '))
        expect.ok(asked.includes('cmd_get_hardware_status'), asked.join(' '))
        await waitFor(async () => (await ports(page))[1] === '/dev/ttyUSB1', { what: 'the reassigned right port' })
        await waitText(page, 'doctor-arms-badge', '已就绪')

        // Swap, then a scan that finds both: they stay swapped.
        await page.getByTestId('doctor-swap').click()
        await waitText(page, 'doctor-message', '已对调：左臂 ttyUSB1，右臂 ttyUSB0')
        n = scans(relay)
        await page.getByTestId('doctor-recheck').click()
        await settled(page, relay, n)
        expect.deepEqual(await ports(page), ['/dev/ttyUSB1', '/dev/ttyUSB0'])

        // Binding: unplug the left arm.
        await page.getByTestId('doctor-bind-start').click()
        await waitText(page, 'doctor-message', '第 1 步：请拔掉【左边主臂】的 USB 线')
        tty.unplug('ttyUSB0')
        n = scans(relay)
        await page.getByTestId('doctor-bind-confirm').click()
        await waitText(page, 'doctor-message', '✔ 识别成功：左臂=ttyUSB0，右臂=ttyUSB1（请把左臂 USB 重新插回）')
        await settled(page, relay, n + 1) // the confirming scan and the one after it
        await portsBecome(page, ['/dev/ttyUSB0', '/dev/ttyUSB1'])
        await waitText(page, 'doctor-arms-badge', '未就绪') // the left arm is still out
        await waitText(page, 'doctor-port-count', '已扫到 1 个串口')
        expect.equal(await page.getByTestId('doctor-bind-start').isVisible(), true)

        // Binding again: the left arm comes back.
        await page.getByTestId('doctor-bind-start').click()
        await waitText(page, 'doctor-message', '第 1 步')
        tty.plugUsb('ttyUSB0')
        await page.getByTestId('doctor-bind-confirm').click()
        await waitText(page, 'doctor-message', /^✔ 识别成功：左臂=ttyUSB0，右臂=ttyUSB1$/)
        await waitText(page, 'doctor-arms-badge', '已就绪')

        // No change, and two ports gone at once: nothing assigned.
        await page.getByTestId('doctor-swap').click()
        for (const change of [() => {}, () => ['ttyUSB0', 'ttyUSB1'].forEach(tty.unplug)]) {
          await page.getByTestId('doctor-bind-start').click()
          await waitText(page, 'doctor-message', '第 1 步')
          change()
          await page.getByTestId('doctor-bind-confirm').click()
          await waitText(page, 'doctor-message', '未检测到端口变化，请拔掉左臂 USB 后再点确认')
          expect.deepEqual(await ports(page), ['/dev/ttyUSB1', '/dev/ttyUSB0'])
        }
        await waitText(page, 'doctor-port-count', '已扫到 0 个串口')

        // Next with the arms away stays here and says why.
        await waitText(page, 'doctor-arms-badge', '未就绪')
        await page.getByTestId('doctor-next').click()
        await waitText(page, 'doctor-message', '左右主控臂尚未就绪')
        expect.equal(await page.getByTestId('nav-1').getAttribute('data-state'), 'current')
        await screenshot(page, 'doctor-ports-zh')

        // A scan that fails (the native core is gone): the error shows, no binding starts.
        relay.sessions[0].child.kill('SIGKILL')
        await relay.sessions[0].exited
        await page.getByTestId('doctor-bind-start').click()
        await waitText(page, 'doctor-message', /^扫描失败: .+/)
        expect.equal(await page.getByTestId('doctor-bind-start').isVisible(), true)
        expect.deepEqual(errors, [])
      } finally {
        await context.close()
      }
    })
  } finally {
    rmSync(ws.home, { recursive: true, force: true })
  }
}, { timeoutMs: 240000 })

test('fix-ups: clone, update, install uv and set up the environment, each followed by the real checks', async ({ browser }) => {
  const root = mkdtempSync(join(tmpdir(), 'studio-doctor-'))
  const home = join(root, 'home')
  const workspace = join(home, 'work', 'corvanthe')
  mkdirSync(workspace, { recursive: true })
  const origin = makeOriginRepository(root)
  const installer = await startInstallerServer(root)
  try {
    const dist = await buildPage({ VITE_CODE_REPOSITORY_URL: origin.origin, VITE_UV_INSTALL_SH_URL: installer.url })
    const env = { HOME: home, HF_LEROBOT_HOME: join(root, 'lerobot_home'), CURL_CA_BUNDLE: installer.caFile, PATH: '/usr/bin:/bin' }
    // Started in the empty workspace folder, which detection then takes as the workspace.
    await withRelay({ env, dist, cwd: workspace, args: ['--config', writeLoopbackConfig(root)] }, async (relay) => {
      const { page, context, errors } = await openDoctor(browser, relay, { locale: 'en-US' })
      const runs = () => requests(relay).filter((r) => r.cmd === 'pty_spawn')
      const lastRun = () => runs().at(-1).args
      // Clicks a fix-up button and waits for its run's end line, green unless `fails`.
      const ends = (logs) => logs.match(/[✔⚠] \[/g)?.length ?? 0
      const runToEnd = async (id, { fails = false } = {}) => {
        const count = runs().length
        const endsBefore = ends(await terminalLogs(page))
        await page.getByTestId(id).click()
        await waitFor(() => runs().length > count, { what: `the run of ${id}` })
        const logs = await waitFor(async () => {
          const now = await terminalLogs(page)
          return ends(now) > endsBefore ? now : null
        }, { what: `the end of ${id}`, timeoutMs: 60000 })
        expect.equal(logs.lastIndexOf('⚠ [') > logs.lastIndexOf('✔ ['), fails, `${id} ${fails ? 'failed' : 'ended well'}:\n${logs}`)
        return lastRun()
      }
      try {
        await waitText(page, 'doctor-git-badge', 'Pending Clone')
        await waitText(page, 'doctor-python-badge', 'Missing uv')
        await screenshot(page, 'doctor-fixups-before-en')

        // Clone: the real git, from the page's build-time address, in the workspace.
        const clone = await runToEnd('doctor-git-clone')
        expect.deepEqual(clone, { command: '/bin/bash', args: ['-c', `git clone ${origin.origin}`], cwd: workspace, rows: clone.rows, cols: clone.cols })
        await waitText(page, 'doctor-git-badge', 'Up to date')
        await waitText(page, 'doctor-git-message', 'Simulated robot scripts')

        // One commit upstream: Check Updates fetches and shows it, Update pulls it.
        origin.pushCommit()
        await page.getByTestId('doctor-git-fetch').click()
        await waitText(page, 'doctor-git-badge', '1 behind')
        await waitText(page, 'doctor-git-update', 'Update Repository (1 behind)')
        const pull = await runToEnd('doctor-git-update')
        expect.deepEqual(pull.args, ['-c', 'cd lerobot_corvanthe && git pull origin main'])
        await waitText(page, 'doctor-git-badge', 'Up to date')
        await waitText(page, 'doctor-git-message', 'Upstream change 1')

        // A failed download of the installer ends in the red line and uv stays missing.
        installer.setFailing(true)
        const envChecks = () => requests(relay).filter((r) => r.cmd === 'cmd_check_software_env').length
        const checksBefore = envChecks()
        const failed = await runToEnd('doctor-install-uv', { fails: true })
        expect.deepEqual(failed.args, ['-c', `set -o pipefail; curl --proto '=https' --tlsv1.2 -LsSf ${installer.url} | sh`])
        expect.match(await terminalLogs(page), /⚠ \[Process exited \(22\)\]/)
        // The check that follows the run's end still finds no uv.
        await waitFor(() => envChecks() > checksBefore, { what: 'the check after the failed install' })
        await waitFor(async () => !(await page.getByTestId('doctor-recheck').isDisabled()), { what: 'that check to end' })
        expect.equal(await text(page, 'doctor-python-badge'), 'Missing uv')
        installer.setFailing(false)

        // Install uv: the real curl fetches the stand-in over HTTPS from loopback.
        await runToEnd('doctor-install-uv')
        expect.deepEqual(installer.requests, ['/uv/install.sh', '/uv/install.sh'])
        await waitText(page, 'doctor-python-badge', 'Deps Pending')

        // Environment set-up with the uv just installed: the interpreter appears.
        const setup = await runToEnd('doctor-setup-env')
        expect.equal(setup.args[1].startsWith('export PATH="$HOME/.local/bin:$HOME/.cargo/bin:$PATH" && cd lerobot_corvanthe && uv sync'), true)
        await waitText(page, 'doctor-python-badge', 'Ready')
        await waitText(page, 'doctor-interpreter', './lerobot_corvanthe/.venv/bin/python')
        await waitText(page, 'doctor-setup-env', 'Resync Dependencies')
        await waitText(page, 'doctor-banner', 'Connect both leader arms')
        await screenshot(page, 'doctor-fixups-after-en')
        expect.deepEqual(errors, [])
      } finally {
        await context.close()
      }
    })
  } finally {
    await installer.close()
    rmSync(root, { recursive: true, force: true })
  }
}, { timeoutMs: 420000 })
